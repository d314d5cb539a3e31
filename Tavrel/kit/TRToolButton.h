#pragma once
// The kit's flat, square-edged buttons: the style with its lit, negative and pressed looks, and
// the full-width 40-point tool button that wears it.
#include <functional>
#include <string>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

struct ToolButtonColors {
    Color text;
    Color background;
    friend bool operator==(const ToolButtonColors&, const ToolButtonColors&) = default;
};

// A pressed button shows dark text on full tint; a lit one dark text on tint at 0.85; a lit
// negative one tinted text on the panel colour; an unlit one grey text on the panel colour.
ToolButtonColors toolButtonColors(bool negative, bool active, bool pressed, Color tint);

struct TRToolButtonStyle {
    bool active = false;
    Color tint;
    bool negative = false;

    // A button of `size` at the cursor wearing the style (width 0: the full width offered).
    // Returns whether it was tapped.
    bool button(const char* id, const std::string& label, ImVec2 size, ui::Font font) const;
    void drawBody(ImDrawList* dl, const ui::Rect& r, bool pressed, const std::string& label, ui::Font font) const;
};

struct TRToolButton {
    std::string label;
    bool active = false;
    Color tint;
    bool negative = false;
    std::function<void()> action;

    void place(const char* id) const;  // full width, 40 points high
};

}  // namespace tavrel
