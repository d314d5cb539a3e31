// Draws the share-targets sheet from its model; decides nothing.
#include <imgui.h>

#include <optional>

#include "Tavrel/share/ShareSheetsDrawing.h"
#include "Tavrel/share/ShareTargetsModel.h"

namespace tavrel::share {

// Lays out the header, the rows and the wall alert, and collects taps on the way. A tap on a row
// is only remembered in the loop and reaches the model once everything is drawn; it wins over a
// tap on the "×" in the same frame. The rows are read from the model each frame, so a changed
// state shows without further calls.
void drawShareTargets(ShareTargetsModel& m) {
    // Declared first so that it is destroyed last, which ends the child window after everything
    // else has been drawn in it.
    const SheetColumn column("share.column");
    const bool close = drawSheetHeader("SHARE / EXPORT");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    std::optional<ShareTargetsModel::RowKind> pressed;
    int i = 0;
    for (const ShareTargetsModel::Row& row : m.rows()) {
        const ui::Rect r = kit::placeAtCursor(ImVec2(width, 8 + 34 + 8));
        // The index keeps the equal "row" ids apart.
        ImGui::PushID(i++);
        const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID("row"), r);
        if (tap.pressed) kit::fill(dl, r, TRPalette::panel);
        drawMenuRowLabel(dl, r, row.accent, row.title, row.line);
        if (tap.tapped && tap.releasedInside) pressed = row.kind;
        ImGui::PopID();
        ImGui::Dummy(ImVec2(width, 8));
    }
    ui::alert("share.wall", &m.confirmWall, ShareTargetsModel::kWallAlertTitle, ShareTargetsModel::kWallAlertMessage,
              m.wallAlertButtons());
    // One action per frame, after drawing: it may close the sheet.
    if (pressed)
        m.press(*pressed);
    else if (close)
        m.close();
}

}  // namespace tavrel::share
