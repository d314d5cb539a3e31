#pragma once
// Small views that say what a screen is doing: a spinning progress indicator, an empty-state
// panel with a symbol and text, and the dashed tile that adds something.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Symbols.h"

namespace tavrel {

// The spinner's eight spokes turn one step every 1/8 s; the spoke that leads at `now` seconds.
int spinnerLeadingSpoke(double now);

struct TRSpinner {
    float size = 20.0f;
    Color tint = TRPalette::dim;
    void draw(ImDrawList* dl, ImVec2 center) const;  // asks for the next frame while drawn
    void place() const;                              // size × size at the cursor
};

struct TREmptyState {
    std::string title;
    std::optional<ui::Symbol> symbol;
    std::string description;  // empty: none
    // Centred in `area`.
    void draw(ImDrawList* dl, const ui::Rect& area) const;
    void place() const;  // fills what is offered
};

// The dashes along a side `length` long: (start, end) of each, dashes `dash` long with gaps
// `gap` long, starting with a dash; the last is cut at the end.
std::vector<std::pair<float, float>> dashSegments(float length, float dash, float gap);

struct TRAddTile {
    float minHeight = 52.0f;
    std::function<void()> action;
    // Full width at the cursor: a "plus" over a dashed outline drawn inside the border (1.5
    // points, 6-point dashes and gaps) in the secondary colour. Returns whether it was tapped.
    bool place(const char* id) const;
};

}  // namespace tavrel
