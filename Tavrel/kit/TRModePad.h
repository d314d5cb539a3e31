#pragma once
// TRModePad: a two-axis touch pad under a row of mode buttons. Each mode binds the pad's axes to
// its own pair of values; the pad shows and edits the chosen mode's pair.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

struct TRPadMode {
    std::string label;
    std::string xAxis;
    std::string yAxis;
    ui::Binding<float> x;  // 0 left … 1 right
    ui::Binding<float> y;  // 0 bottom … 1 top
    Color tint;
    std::optional<Color> yTop;
    std::optional<Color> yBottom;
    std::optional<std::string> yTopLabel;
    std::optional<std::string> yBottomLabel;
};

// The mode the pad shows: the selection clamped into the list; none for an empty list.
std::optional<std::size_t> currentModeIndex(int selection, std::size_t count);

struct PadPoint {
    float x = 0, y = 0;
};
// The position a touch at `local` (pad coordinates, y down) sets; none on a pad without area.
std::optional<PadPoint> padValueAt(ImVec2 local, float w, float h);
// The puck's centre (pad coordinates, y down) for stored x and y.
ImVec2 puckCenter(float x, float y, float w, float h);

struct TRModePad {
    std::vector<TRPadMode> modes;  // must not be empty; an empty list draws an empty pad
    ui::Binding<int> selection;
    float padHeight = 160.0f;

    static constexpr float kModeRowHeight = 28.0f;

    // Takes the full width offered: the mode row, a 1-point gap and the pad.
    void place(const char* id) const;
};

// Writes the current mode's x then y for every change, and centres it on a double tap.
void padBehavior(const TRPadMode& mode, const ui::DragTap& gesture, const ui::Rect& pad);
void drawPad(ImDrawList* dl, const TRPadMode& mode, const ui::Rect& pad);

}  // namespace tavrel
