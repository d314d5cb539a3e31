#pragma once
// Layout helpers the kit's controls share: claim a rectangle at the cursor, hairlines.
#include <imgui.h>

#include <string_view>

#include "platform/ui/Color.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/UiContext.h"

namespace tavrel::kit {

// An icon-only control's accessibility label, by the pointer while it rests on `r`, as a section
// header shows its own; not while a sheet or another window lies over it. A tooltip is measured
// on its first frame and shown from its second, so that first frame asks for another: an idle
// window draws only when something happens. `id` is the control's.
inline void tooltipOnHover(const char* id, const ui::Rect& r, std::string_view label) {
    ImGui::PushID(id);
    bool& shown = ui::current().viewFlag(ImGui::GetID("tooltip"));
    ImGui::PopID();
    const bool hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(r.min(), r.max());
    if (hovered) {
        ui::tooltip(label);
        if (!shown) ui::current().requestRedraw();
    }
    shown = hovered;
}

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
