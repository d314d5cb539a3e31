#pragma once
// Layout helpers the kit's controls share: claim a rectangle at the cursor, hairlines.
#include <imgui.h>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace tavrel::kit {

// The rectangle of `size` at the layout cursor; the cursor moves past it.
inline ui::Rect placeAtCursor(ImVec2 size) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    return ui::Rect{p.x, p.y, size.x, size.y};
}

// A rectangle outline drawn inside the bounds of `r`.
inline void strokeInside(ImDrawList* dl, const ui::Rect& r, ui::Color c, float width = 1.0f) {
    const float h = width * 0.5f;
    dl->AddRect(ImVec2(r.x + h, r.y + h), ImVec2(r.x + r.w - h, r.y + r.h - h), c.packed(), 0.0f, ImDrawFlags_None,
                width);
}

inline void fill(ImDrawList* dl, const ui::Rect& r, ui::Color c) { dl->AddRectFilled(r.min(), r.max(), c.packed()); }

}  // namespace tavrel::kit
