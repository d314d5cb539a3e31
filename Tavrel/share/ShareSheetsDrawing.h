#pragma once
// Drawing pieces the two share sheets share (not part of the sheets' interface). main thread.
#include <imgui.h>

#include <string>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/UiContext.h"

namespace tavrel::share {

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

// The info overlay's menu row: a 4 × 34 bar, the title (15 pt semibold) over the line (10 pt).
inline void drawMenuRowLabel(ImDrawList* dl, const ui::Rect& r, Color bar, const std::string& title,
                             const std::string& line, Color titleColour = TRPalette::bright) {
    kit::fill(dl, {r.x + 8, r.y + (r.h - 34) * 0.5f, 4, 34}, bar);
    ui::drawText(dl, monoFont(15, Weight::semibold), ImVec2(r.x + 22, r.y + r.h * 0.5f - 16), titleColour.packed(),
                 title);
    ui::drawText(dl, monoFont(10, Weight::regular), ImVec2(r.x + 22, r.y + r.h * 0.5f + 4), TRPalette::grey.packed(),
                 line);
}

}  // namespace tavrel::share
