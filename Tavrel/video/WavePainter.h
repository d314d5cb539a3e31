#pragma once
// The loop's waveform as a row of glowing spikes: teal rising for the left channel, orange
// hanging for the right, taller and leaning at transients, lit where the scrub heat is high.
// All motion comes from the ScrubHeat passed in.
//
// Any thread, several at once: it keeps no mutable state (the two colour triples are made once,
// thread-safely); each caller brings its own canvas and heat.
#include <cstdint>
#include <span>
#include <utility>

#include "platform/image/Image.h"

namespace tavrel {
class ScrubHeat;
}

namespace tavrel::video {

struct WavePainter {
    struct HSB {
        double hue = 0, saturation = 0, brightness = 0;
    };
    static const HSB& leftColorHSB();   // of TRPalette::teal
    static const HSB& rightColorHSB();  // of TRPalette::orange

    // Paints `wave` (per-bin peak magnitudes, left and right) into `rect` of `canvas`, y down.
    // Draws nothing for an empty wave. Peaks that are not finite count as 0. The heat's per-bin
    // values are used only when its heat, phase and drag all hold one value per bin.
    static void draw(image::Canvas& canvas, std::span<const std::pair<float, float>> wave, const ScrubHeat& heat,
                     bool highlight, const image::PixelRect& rect);

    // Premultiplied BGRA rows the caller owns, such as an encoder's frame.
    struct PixelRows {
        std::uint8_t* data = nullptr;
        int width = 0, height = 0, stride = 0;
    };
    // The same picture painted straight into `rows`, limited to `clip`, without cairo: every shape
    // here is a thin triangle or a column added onto what is below, and cairo's setup per shape cost
    // more than its pixels. Edges are sampled on four sub-rows per pixel row with exact horizontal
    // coverage, so only edge pixels differ from the Canvas version, and by a small step (spike tips most).
    static void draw(const PixelRows& rows, std::span<const std::pair<float, float>> wave, const ScrubHeat& heat,
                     bool highlight, const image::PixelRect& rect, const image::PixelRect& clip);
};

}  // namespace tavrel::video
