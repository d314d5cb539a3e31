#include "Tavrel/face/FaceOverlays.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

void drawWallToast(ContentViewModel& m) {
    if (!m.wallShared()) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 size(150, 44);
    const ui::Rect r{(display.x - size.x) * 0.5f, 6, size.x, size.y};
    dl->AddRectFilled(r.min(), r.max(), TRPalette::teal.packed(), 8.0f);
    dl->AddRect(r.min(), r.max(), TRPalette::background.opacity(0.25f).packed(), 8.0f);
    ui::drawSymbol(dl, ui::Symbol::chevronLeft, ImVec2(r.x + 9 + 6, r.y + r.h * 0.5f), 13,
                   TRPalette::background.packed(), false, 1.6f);
    ui::drawText(dl, systemFont(9, Weight::bold), ImVec2(r.x + 30, r.y + 9), TRPalette::background.packed(), "SHARED!");
    ui::drawText(dl, systemFont(11, Weight::bold), ImVec2(r.x + 30, r.y + 21), TRPalette::background.packed(),
                 "OPEN THE WALL");
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID("face.wallToast"), r);
    if (tap.tapped && tap.releasedInside) m.wallToastTapped();
}

}  // namespace tavrel
