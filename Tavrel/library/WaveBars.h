#pragma once
// The bars of a small waveform: one per bin, mirrored about the middle line, scaled so that the
// loudest bin spans 92 % of the height. No drawing here: the library screen fills the rectangles.
#include <span>
#include <vector>

namespace tavrel {

struct BarRect {
    float x = 0, y = 0, w = 0, h = 0;  // in points, y down, relative to the view's top-left
    friend bool operator==(const BarRect&, const BarRect&) = default;
};

// The bars for `bins` in a view `width` by `height`. With more bins than whole pixel columns each
// column gets one bar, the loudest of its bins, so the count stays within the width and no two
// bars overlap (a translucent fill would blend twice where they did). The peak is taken over
// finite values only; a value that is not finite, negative or quiet draws a one-point line on
// the middle. Empty bins, or a view without area, draw nothing.
std::vector<BarRect> barRects(std::span<const float> bins, float width, float height);

}  // namespace tavrel
