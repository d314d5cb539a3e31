// The transport row and the VOL / PAN pad end to end on a real JACK server: a feeder client
// plays noise into the engine's inputs and listens to its outputs, a second, unconnected client
// counts the server's frames, so every wait is in the server's time, never the wall's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "JackClient.h"
#include "JackFace.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::correlation;
using testing::pumpUntil;

struct FaceTransport : testing::JackFace {
    FaceTransport() : JackFace("tavrel-transport-feed", 48000 * 4, 48000 * 8, "tavrel-transport-clock") {}

    fs::path documents = root.path / "Documents";
    // Where the face writes its diagnostics; sync() on it waits for the write the ticks asked for.
    std::shared_ptr<dispatch::SerialQueue> diagnostics = std::make_shared<dispatch::SerialQueue>("test.diagnostics");
    size_t period = 256;

    void SetUp() override {
        if (!feeder.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        ASSERT_TRUE(clock.ok());
        makeFace(documents, diagnostics);
        ASSERT_NO_FATAL_FAILURE(startEngine());
        period = static_cast<size_t>(engine.currentBufferFrames());
    }
    void TearDown() override {
        if (face) engine.stop();
        face.reset();
    }

    // Fills the feeder's capture buffer with what the engine plays from now on.
    void captureOutput() {
        feeder.capturedFrames = 0;
        feeder.capturing = true;
        ASSERT_TRUE(pumpUntil([&] { return feeder.capturedFrames.load() >= feeder.captured.size(); }));
        feeder.capturing = false;
    }
    // A diagnostics write, as the tick makes one every 60 ticks.
    std::string diagnosticsLine() {
        for (int i = 0; i < 60; ++i) face->onTick();
        diagnostics->sync([] {});
        const std::string text = testing::readAll(documents / ContentViewModel::kDiagnosticsFile);
        return text.substr(0, text.find('\n'));
    }
    // Frames of the loop, in windows of 256, that hold the fed noise (its level is 0.17 RMS).
    int64_t noisyFrames() const {
        int64_t noisy = 0;
        const int64_t frames = engine.loopFrames();
        for (int64_t w = 0; w + 256 <= frames; w += 256) {
            double sum = 0;
            for (int64_t f = w; f < w + 256; ++f)
                sum += static_cast<double>(engine.tape().frameAt(f)[0]) * engine.tape().frameAt(f)[0];
            if (std::sqrt(sum / 256) > 0.05) noisy += 256;
        }
        return noisy;
    }
};

TEST_F(FaceTransport, StopEndsRecordingHoldsTheLapAndPlayRepeatsTheLoopAtItsLength) {
    feeder.feeding = true;
    face->recordPressed();
    wait(2.0);
    face->recordPressed();
    ASSERT_TRUE(pumpUntil([&] { return engine.loopFrames() > 0; }));
    wait(0.3);  // the take's fade-out tail settles
    feeder.feeding = false;
    const int64_t loop = engine.loopFrames();
    std::printf("[face] loop of %lld frames\n", static_cast<long long>(loop));
    EXPECT_NEAR(static_cast<double>(loop), 2.0 * rate, 0.1 * rate);

    face->recordPressed();  // QUANT on: armed for the seam ...
    ASSERT_TRUE(engine.recordArmed());
    face->stopPressed();  // ... and Stop keeps it pending, but nothing records while stopped
    wait(0.1);
    EXPECT_TRUE(engine.recordArmed());
    const std::string stopped = diagnosticsLine();
    std::printf("[face] %s\n", stopped.c_str());
    EXPECT_NE(stopped.find(" rec false/false "), std::string::npos) << stopped;
    std::smatch lap;
    ASSERT_TRUE(std::regex_search(stopped, lap, std::regex(" lap (\\d+) ")));
    wait(static_cast<double>(loop) / rate * 1.5);  // longer than a lap: a running loop would pass its seam
    const std::string later = diagnosticsLine();
    EXPECT_NE(later.find(" lap " + lap[1].str() + " "), std::string::npos) << later;
    EXPECT_NE(later.find(" rec false/false "), std::string::npos) << "no overdub began while stopped: " << later;

    // Play: the output is the loop, over and over, from its start (the armed overdub that lands
    // at the seam records silence).
    face->directionPressed(face->directionLit(false), false);
    ASSERT_TRUE(engine.playing());
    captureOutput();
    const float* out = feeder.captured.data();
    const size_t n = feeder.captured.size();
    const size_t L = static_cast<size_t>(loop);
    ASSERT_LT(L + 4 * period + 2048, n);
    // Window by window, allowing whole periods of slip (a loaded server may skip a late cycle).
    const auto repeatsAt = [&](size_t w, size_t lag) {
        for (int k = -3; k <= 3; ++k)
            if (correlation(out + w, out + w + lag + k * period, 2048) > 0.99) return true;
        return false;
    };
    int repeating = 0, shifted = 0, windows = 0;
    for (size_t w = 0; w + L + 4 * period + 2048 < n; w += 2048, ++windows) {
        repeating += repeatsAt(w, L);
        shifted += repeatsAt(w, L + period / 2);
    }
    std::printf("[face] %d of %d windows repeat at the loop's length, %d half a period off\n", repeating, windows,
                shifted);
    ASSERT_GT(windows, 8);
    EXPECT_GE(repeating, windows * 8 / 10);
    EXPECT_LE(shifted, windows / 10);
}

TEST_F(FaceTransport, ACancelledDropPointerStopsTheInputEnteringTheLoop) {
    // A silent one-second loop to punch into.
    face->recordPressed();
    wait(1.0);
    face->recordPressed();
    ASSERT_TRUE(pumpUntil([&] { return engine.loopFrames() > 0; }));
    wait(0.3);
    ASSERT_EQ(noisyFrames(), 0);
    const int64_t loop = engine.loopFrames();

    FaceGuide guide({training.get(), whatsNew.get(), {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    whatsNew->dismiss();
    ContentView view(*face, guide);
    ui::HeadlessFrame frame(ImVec2(1024, 768));
    const auto draw = [&] { frame.frame([&] { view.draw(); }); };
    draw();
    feeder.feeding = true;
    wait(0.1);
    frame.press(0, ContentViewLayout::at(ImVec2(1024, 768)).drop.center());
    const size_t pressBefore = clock.fedFrames.load();
    draw();
    const size_t pressAfter = clock.fedFrames.load();
    ASSERT_TRUE(engine.punching());
    wait(0.4);
    frame.cancel(0);  // the window lost focus with the finger down
    const size_t cancelBefore = clock.fedFrames.load();
    draw();
    const size_t cancelAfter = clock.fedFrames.load();
    EXPECT_FALSE(engine.punching());
    EXPECT_FALSE(face->transport().dropHeld());
    wait(static_cast<double>(loop) / rate * 1.5);  // the noise goes on over every part of the loop
    feeder.feeding = false;

    // Only what came in while the pointer was down is on the tape: a period or two either side
    // of the server's count, a window either side for the windows' edges.
    const int64_t noisy = noisyFrames();
    std::printf("[face] %lld noisy frames of %lld in the loop\n", static_cast<long long>(noisy),
                static_cast<long long>(loop));
    const int64_t slack = static_cast<int64_t>(2 * period + 512);
    EXPECT_GE(noisy, static_cast<int64_t>(cancelBefore - pressAfter) - slack);
    EXPECT_LE(noisy, static_cast<int64_t>(cancelAfter - pressBefore) + slack);
    EXPECT_LT(noisy, loop / 2);
}

TEST_F(FaceTransport, ThePadsBottomEdgeSilencesTheInputAndADoubleTapBringsItBack) {
    FaceGuide guide({training.get(), whatsNew.get(), {}, "1.0.1", "1", true, &dispatch::mainQueue()});
    whatsNew->dismiss();
    ContentView view(*face, guide);
    ui::HeadlessFrame frame(ImVec2(1024, 768));
    const auto draw = [&] { frame.frame([&] { view.draw(); }); };
    draw();
    const ui::Rect pad = view.placed().pad;
    ASSERT_GT(pad.w, 0);
    face->transport().playing().set(false);  // no loop: the outputs carry the monitored input only
    feeder.feeding = true;

    // Down near the bottom, then dragged past it: the pad holds at its edge, gain 0.
    frame.press(0, ImVec2(pad.center().x, pad.y + pad.h - 2));
    frame.move(0, ImVec2(pad.center().x, pad.y + pad.h + 20));
    frame.release(0, ImVec2(pad.center().x, pad.y + pad.h + 20));
    draw();
    frame.advance(0.5);
    EXPECT_EQ(face->mixer().gain().value(), 0.0f);
    wait(0.05);
    captureOutput();
    float loudest = 0;
    for (const float v : feeder.captured) loudest = std::max(loudest, std::abs(v));
    EXPECT_EQ(loudest, 0.0f) << "the input still reaches the output";

    frame.tap(0, pad.center());
    frame.tap(0, ImVec2(pad.center().x + 2, pad.center().y));
    draw();
    EXPECT_EQ(face->mixer().gain().value(), 1.0f);
    wait(0.05);
    captureOutput();
    double energy = 0;
    for (const float v : feeder.captured) energy += static_cast<double>(v) * v;
    EXPECT_GT(std::sqrt(energy / static_cast<double>(feeder.captured.size())), 0.1) << "the input is back";
    feeder.feeding = false;
}

}  // namespace
}  // namespace tavrel
