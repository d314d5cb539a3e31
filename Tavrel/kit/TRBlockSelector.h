#pragma once
// TRBlockSelector: the kit's square lamp, an outline with a solid square inside while on. It has
// no input; callers wrap it in a button.
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Geometry.h"

struct ImDrawList;

namespace tavrel {

struct TRBlockSelector {
    bool isOn = false;
    Color tint;
    float size = 20.0f;
    float stroke = 2.0f;
    float inset = 4.0f;

    // The inner fill, relative to the square's top-left corner.
    ui::Rect fillRect() const { return {inset, inset, size - 2 * inset, size - 2 * inset}; }

    void draw(ImDrawList* dl, ImVec2 topLeft) const;
    void place() const;  // exactly size × size points at the cursor
};

}  // namespace tavrel
