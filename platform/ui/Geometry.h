#pragma once
// Plain rectangles in points; y grows downwards as on screen.
#include <imgui.h>

namespace tavrel::ui {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;

    bool contains(ImVec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    ImVec2 min() const { return {x, y}; }
    ImVec2 max() const { return {x + w, y + h}; }
    ImVec2 center() const { return {x + w * 0.5f, y + h * 0.5f}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tavrel::ui
