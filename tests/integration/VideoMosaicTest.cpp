// Six mosaic takes of a four-colour source through the frame handler and the tick steps, with
// an engine the test steps slot by slot, on the tape's own work queue.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/TapeDrain.h"
#include "Tavrel/video/VideoLoop.h"

namespace tavrel::video {
namespace {

constexpr int64_t kStride = 2000;   // audio frames per slot at 48 kHz
constexpr int64_t kLoopSlots = 24;  // a one-second loop

const image::Rgba kColours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};

TEST(VideoMosaic, SixTakesFillTheThreeByThreeGridInSpiralOrder) {
    auto engine = std::make_shared<AudioEngine>(0.1, PlatformServices::system());
    auto tape = VideoLoop::make(9.0 / 16);  // 252 × 448, its own "app.quorvane.tavrel.tape" queue
    auto lapSync = std::make_shared<LapSync>();
    auto gate = std::make_shared<SlotGate>();
    TakeClock clock;
    const BurnParams params{.mode = VideoMode::mosaic, .blend = BurnBlend::imprint, .opacity = 0.5};
    BurnContext context = *makeBurnContext(true, params, engine, tape, lapSync, gate);

    engine->setLayering(true);
    for (int take = 1; take <= 6; ++take) {
        // Take 1 is the first take (no loop yet); take 2 begins when it closes; then each lap.
        if (take == 2) EngineTestAccess::setLoopFrames(*engine, kLoopSlots * kStride);
        if (take >= 3) EngineTestAccess::setLapCount(*engine, take - 2);
        // A 4:3 camera frame in this take's colour.
        const image::ImageRef frame = image::Image::filled(64, 48, kColours[(take - 1) % 4]);
        for (int64_t slot = 0; slot < kLoopSlots; ++slot) {
            EngineTestAccess::setPlayhead(*engine, slot * kStride + kStride / 2);
            advanceTake(clock, *tape, engine->readout(), params.mode);
            publishLap(*lapSync, engine->readout());
            sizeTapeToLoop(*tape, engine->readout(), params.mode, true);
            ASSERT_EQ(handleFrame(context, frame), FrameOutcome::queued) << "take " << take << " slot " << slot;
            testing::drainTape(*tape);
        }
        ASSERT_EQ(tape->takeIndex(), take);
    }
    EXPECT_EQ(tape->slotCount(), kLoopSlots);
    EXPECT_EQ(tape->stats().renderFailures, 0);

    const std::vector<GridCell> spiral = spiralCells(3);
    const char* artefacts = std::getenv("TAVREL_TEST_ARTIFACTS");
    for (int64_t slot = 0; slot < kLoopSlots; ++slot) {
        const image::ImageRef img = tape->image(slot);
        ASSERT_NE(img, nullptr);
        for (std::size_t i = 0; i < spiral.size(); ++i) {
            const int x = static_cast<int>((spiral[i].column + 0.5) * img->width() / 3);
            const int y = static_cast<int>((spiral[i].row + 0.5) * img->height() / 3);
            const image::Pixel p = img->pixel(x, y);
            if (i < 6) {
                const image::Rgba& c = kColours[i % 4];
                EXPECT_EQ(p, (image::Pixel{static_cast<std::uint8_t>(c.b * 255), static_cast<std::uint8_t>(c.g * 255),
                                           static_cast<std::uint8_t>(c.r * 255), 255}))
                    << "slot " << slot << ", spiral cell " << i;
            } else {
                EXPECT_EQ(p, image::Pixel{}) << "slot " << slot << ", spiral cell " << i << " is still empty";
            }
        }
        if (artefacts && *artefacts) {
            std::filesystem::create_directories(artefacts);
            char name[32];
            std::snprintf(name, sizeof name, "slot-%03d.png", static_cast<int>(slot));
            EXPECT_EQ(img->writePNG(std::filesystem::path(artefacts) / name), "");
        }
    }
}

}  // namespace
}  // namespace tavrel::video
