// The synthetic camera through CameraPassthrough and the burn target the face installs on its
// first appearance into the lap layering, while a stepped engine records one lap in burn mode:
// the tape then plays the pattern back under the playhead.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/PassthroughFaceCamera.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "Tavrel/video/TapeDrain.h"
#include "platform/camera/TestPatternCamera.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {
namespace {

constexpr int64_t kStride = 2000;  // audio frames per tape slot at 48 kHz
constexpr int kLapSlots = 24;      // a one-second first take

bool isBar(const image::Pixel& p) {
    const auto saturated = [](std::uint8_t c) { return c <= 2 || c >= 253; };
    return saturated(p.b) && saturated(p.g) && saturated(p.r) && p.a == 255;
}

TEST(CameraBurn, TheTestPatternRecordedInBurnModePlaysBackUnderThePlayhead) {
    testing::TempRoot root;
    defaults::MemorySettings store, shared;
    testing::EngineHarness h;
    QuorVaneShared registry;
    TavrelLibrary library{shared, registry, dispatch::mainQueue()};
    TRTrainingStore training{TRTraining::tracks(), shared, std::nullopt, "1.0.1", dispatch::mainQueue()};
    TRWhatsNewStore whatsNew{TRWhatsNew::releases(), shared, "1.0.1",
                             [] { return std::optional<std::string>("1.0.0"); }};
    video::CameraPassthrough passthrough{std::make_unique<camera::TestPatternCamera>(), dispatch::mainQueue()};
    store.set(keys::kCameraPassthrough, true);
    store.set(keys::kVideoMode, std::string("burn"));
    {
        ContentViewModel::Deps deps =
            testing::faceDeps(h.engine, store, library, training, whatsNew, *dispatch::systemClock());
        deps.camera = std::make_unique<PassthroughFaceCamera>(passthrough);
        deps.screen = {252, 448};
        ContentViewModel face(std::move(deps));
        // The face's first appearance: the camera starts on the stored choice (none: the test
        // pattern) and the face installs its burn handler for burn mode.
        face.beginFrame();
        face.restoreOnAppear();
        do passthrough.waitForSessionQueue();
        while (dispatch::mainQueue().pump() > 0);
        ASSERT_TRUE(face.camera().device().running()) << face.camera().device().problem().value_or("");
        const std::shared_ptr<video::VideoLoop> tape = face.camera().videoLoopRef();

        // Waits until the camera has handed over two more frames (so the first has been through
        // the handler), then until the tape has run what they queued.
        const auto nextFrames = [&] {
            const std::uint64_t target = passthrough.framesSeen() + 2;
            while (passthrough.framesSeen() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            testing::drainTape(*tape);
        };

        h.constantInput(0.1f, 0.1f);
        face.recordPressed();
        h.run(kStride / 2);
        for (int slot = 0; slot < kLapSlots; ++slot) {
            face.onTick();
            ASSERT_EQ(video::VideoLoop::slotIndex(h.engine.playhead(), 48000), slot);
            // A slot shows its nearest earlier picture until it is burned itself.
            for (int tries = 0; tape->stats().lastBurnedSlot != slot && tries < 200; ++tries) nextFrames();
            ASSERT_EQ(tape->stats().lastBurnedSlot, slot) << "slot " << slot << " was never burned";
            h.run(slot + 1 < kLapSlots ? kStride : kStride / 2);
        }
        // Close the first take and stop recording: the loop is the lap just recorded.
        face.transport().overdubMode().mirror(false);
        face.recordPressed();
        h.run(256);
        ASSERT_EQ(h.engine.loopFrames(), kLapSlots * kStride);
        EXPECT_FALSE(h.engine.layering());
        face.onTick();
        nextFrames();  // frames that arrive now burn nothing
        const video::VideoLoop::Stats stats = tape->stats();
        EXPECT_EQ(stats.renderFailures, 0);
        EXPECT_EQ(stats.backfilled, 0) << "every slot had a frame of its own";
        EXPECT_GE(stats.framesBurned, kLapSlots);

        // Playing back: the playback layer's provider gives the slot under the playhead.
        h.run(12 * kStride - 256);
        const image::ImageRef picture = face.camera().playbackPicture()();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture, tape->image(12));
        EXPECT_NE(picture, tape->image(0)) << "the bars move: each slot holds its own frame";
        ASSERT_EQ(picture->width(), 252);
        std::set<std::uint32_t> bars;
        int barPixels = 0;
        for (int x = 0; x < picture->width(); ++x) {
            const image::Pixel top = picture->pixel(x, 4), bottom = picture->pixel(x, 443);
            EXPECT_EQ(top, bottom) << "the bars are not upright at x " << x;
            if (!isBar(top)) continue;  // an edge between two bars, blended by the scaling
            ++barPixels;
            bars.insert(std::uint32_t(top.b) << 16 | std::uint32_t(top.g) << 8 | top.r);
        }
        EXPECT_GT(barPixels, picture->width() * 9 / 10);
        EXPECT_GE(bars.size(), 2u) << "one flat colour, not the bars";
        const CameraBackground background = face.camera().cameraBackground();
        ASSERT_EQ(background.layers.size(), 2u);
        EXPECT_EQ(background.layers[1].kind, VideoLayerKind::playback);
    }
    dispatch::mainQueue().discardAll();
}

}  // namespace
}  // namespace tavrel
