#pragma once
// Drawing pieces the two share sheets share (not part of the sheets' interface). main thread.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/UiContext.h"

namespace tavrel::share {

inline constexpr float kSheetPadding = 18;

// The palette's ground under the whole card, and the sheet's column inset by the padding on every
// side, its items only as far apart as the sheet spaces them. Open for the sheet's drawing.
class SheetColumn {
public:
    explicit SheetColumn(const char* id) {
        const ImVec2 o = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        kit::fill(ImGui::GetWindowDrawList(), {o.x, o.y, size.x, size.y}, TRPalette::background);
        ImGui::SetCursorScreenPos(ImVec2(o.x + kSheetPadding, o.y + kSheetPadding));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild(
            id, ImVec2(std::max(1.0f, size.x - 2 * kSheetPadding), std::max(1.0f, size.y - 2 * kSheetPadding)), false,
            ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    }
    ~SheetColumn() {
        ImGui::PopStyleVar();
        ImGui::EndChild();
    }
    SheetColumn(const SheetColumn&) = delete;
    SheetColumn& operator=(const SheetColumn&) = delete;
};

inline bool tappedIn(const char* id, const ui::Rect& r) {
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID(id), r);
    return tap.tapped && tap.releasedInside;
}

// The sheet's title (11 pt bold, grey) and its "×"; true when the "×" was tapped.
inline bool drawSheetHeader(const char* title) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ui::drawText(dl, monoFont(11, Weight::bold), ImVec2(p.x, p.y + 8), TRPalette::grey.packed(), title);
    const ui::Rect close{p.x + width - 34, p.y, 34, 34};
    ui::drawTextCentered(dl, systemFont(26, Weight::regular), close.center(), TRPalette::grey.packed(), "\u00D7");
    ImGui::Dummy(ImVec2(width, 34 + 14));
    return tappedIn("sheet.close", close);
}

// The info overlay's menu row: a 4 × 34 bar, 10 points, then the title (15 pt semibold) over the
// line (10 pt); `inset` points in from the left of `r`.
inline void drawMenuRowLabel(ImDrawList* dl, const ui::Rect& r, Color bar, const std::string& title,
                             const std::string& line, Color titleColour = TRPalette::bright, float inset = 0) {
    kit::fill(dl, {r.x + inset, r.y + (r.h - 34) * 0.5f, 4, 34}, bar);
    const float text = r.x + inset + 4 + 10;
    ui::drawText(dl, monoFont(15, Weight::semibold), ImVec2(text, r.y + r.h * 0.5f - 16), titleColour.packed(), title);
    ui::drawText(dl, monoFont(10, Weight::regular), ImVec2(text, r.y + r.h * 0.5f + 4), TRPalette::grey.packed(), line);
}

}  // namespace tavrel::share
