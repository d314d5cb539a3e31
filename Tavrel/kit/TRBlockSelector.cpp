/*
 * Draws the lamp as an outline, plus a smaller solid square while it is on.
 */
#include "Tavrel/kit/TRBlockSelector.h"

#include "Tavrel/kit/KitLayout.h"

namespace tavrel {

void TRBlockSelector::draw(ImDrawList* dl, ImVec2 p) const {
    kit::strokeInside(dl, {p.x, p.y, size, size}, tint, stroke);
    if (isOn) {
        const ui::Rect f = fillRect();
        // An inset of half the size or more leaves nothing to fill: size 8 with inset 4 gives 0.
        if (f.w > 0 && f.h > 0) kit::fill(dl, {p.x + f.x, p.y + f.y, f.w, f.h}, tint);
    }
}

void TRBlockSelector::place() const {
    const ui::Rect r = kit::placeAtCursor(ImVec2(size, size));
    draw(ImGui::GetWindowDrawList(), r.min());
}

}  // namespace tavrel
