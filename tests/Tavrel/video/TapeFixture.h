#pragma once
// Small tapes on a queue the test pumps, and solid camera frames.
#include <memory>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/VideoLoop.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/image/Image.h"

namespace tavrel::testing {

inline image::ImageRef solidFrame(int r, int g, int b, int width = 8, int height = 8) {
    return image::Image::filled(width, height, {r / 255.0, g / 255.0, b / 255.0, 1});
}

inline image::Pixel opaque(int r, int g, int b) {
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 255};
}

// Within one step of rounding on every channel.
inline bool near(image::Pixel a, image::Pixel b, int tolerance = 1) {
    auto close = [&](int x, int y) { return x - y <= tolerance && y - x <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

struct TapeFixture {
    std::shared_ptr<dispatch::MainQueue> work = std::make_shared<dispatch::MainQueue>();
    std::shared_ptr<video::VideoLoop> tape;

    explicit TapeFixture(int width = 8, int height = 8)
        : tape(std::make_shared<video::VideoLoop>(width, height, work)) {}

    // Runs what the tape queued, including what those blocks queue.
    void pump() {
        while (work->runDue() > 0) {}
    }

    video::BurnOutcome burn(const image::ImageRef& frame, int64_t slot, video::BurnRequest extra = {}) {
        extra.image = frame;
        extra.slot = slot;
        return tape->burn(extra);
    }
};

}  // namespace tavrel::testing
