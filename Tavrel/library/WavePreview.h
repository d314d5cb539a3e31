#pragma once
// A small waveform from per-bin peaks: one bar per bin, mirrored about the middle line, scaled so
// that the loudest bin spans 92 % of the height. The library screen shows one in every row.
#include <span>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

struct ImDrawList;

namespace tavrel {

struct BarRect {
    float x = 0, y = 0, w = 0, h = 0;  // in points, y down, relative to the view's top-left
    friend bool operator==(const BarRect&, const BarRect&) = default;
};

struct WavePreview {
    std::span<const float> bins;  // in time order; nominally 0…1, any values accepted
    ui::Color color{};

    // The bars in a view `width` by `height`. With more bins than whole pixel columns each
    // column gets one bar, the loudest of its bins, so the count stays within the width and no
    // two bars overlap (a translucent fill would blend twice where they did). The peak is taken
    // over finite values only; a value that is not finite, negative or quiet draws a one-point
    // line on the middle. Empty bins, or a view without area, draw nothing.
    std::vector<BarRect> bars(float width, float height) const;
    // Fills the bars over `r` in `color`. main thread.
    void draw(ImDrawList* list, const ui::Rect& r) const;
};

}  // namespace tavrel
