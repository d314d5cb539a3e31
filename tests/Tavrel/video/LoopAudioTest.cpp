// The loop's WAV for the exports, written while a render thread overdubs the tape: the writer
// waits for the overdub to end, then reads the loop under a lease on its worker, so the file is
// the tape as the overdub left it, never parts of two laps. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "Tavrel/engine/EngineDevice.h"
#include "Tavrel/video/ExportQueue.h"
#include "platform/audio/AudioFile.h"
#include "platform/dispatch/SerialQueue.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

struct LoopAudioDuringOverdub : testing::EngineOnManualDevice {
    std::atomic<bool> rendering{true};
    std::thread render;

    // The device's buffers from a thread of their own, each adding `input` where the engine
    // records; paced about as a device would, so a lap's overdub stays far below full scale.
    void startRendering(float input) {
        render = std::thread([this, input] {
            std::vector<float> in(256, input), outL(256), outR(256);
            while (rendering.load()) {
                device->step(256, in.data(), in.data(), outL.data(), outR.data());
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void stopRendering() {
        rendering = false;
        if (render.joinable()) render.join();
    }
    void TearDown() override {
        stopRendering();
        EngineOnManualDevice::TearDown();
    }
    // Turns the main queue (its clock by 50 ms a turn, the writer's retry) until `done`.
    template <typename Done>
    bool turnUntil(Done done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            dispatch::mainQueue().advanceAndPump(0.05);
            dispatch::mainQueue().waitForWork(0.002);
            dispatch::mainQueue().pump();
        }
        return true;
    }
};

TEST_F(LoopAudioDuringOverdub, TheWAVWaitsForTheOverdubAndHoldsTheLoopItLeft) {
    constexpr int64_t kFrames = 4800;
    // Before any pass runs the tape is this thread's.
    EngineTestAccess::tape(*engine).ensure(kFrames, 3);
    for (int64_t i = 0; i < kFrames; ++i) {
        float* f = EngineTestAccess::tape(*engine).frameAt(i);
        f[0] = f[1] = static_cast<float>(i % 480) / 4800;
    }
    EngineTestAccess::setLoopFrames(*engine, kFrames);
    engine->start();
    ASSERT_TRUE(engine->hasRemoteIO());
    startRendering(0.01f);

    engine->setLayering(true);
    const int64_t laps = engine->lapCount();
    ASSERT_TRUE(turnUntil([&] { return engine->lapCount() >= laps + 1; }));

    dispatch::SerialQueue worker("test.loopwav");
    video::LoopAudioWriter writer(dispatch::mainQueue(), worker);
    std::optional<video::LoopAudio> written;
    writer.write(*engine, [&](const video::LoopAudio& loop) { written = loop; });
    ASSERT_TRUE(turnUntil([&] { return engine->lapCount() >= laps + 4; }));  // three laps of overdub
    EXPECT_EQ(written, std::nullopt) << "nothing is read while the overdub writes";
    EXPECT_TRUE(writer.waitingForTape());

    engine->setLayering(false);
    ASSERT_TRUE(turnUntil([&] { return written.has_value(); }));
    EXPECT_FALSE(writer.waitingForTape());
    ASSERT_TRUE(written->wav) << written->error;
    EXPECT_EQ(written->frames, kFrames);

    // Nothing has written the tape since the lease: the file is the tape as it is now.
    stopRendering();
    std::string error;
    auto reader = audio::AudioFileReader::open(written->wav->string(), &error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->frames(), kFrames);
    std::vector<float> file(2 * kFrames);
    ASSERT_EQ(reader->read(file.data(), kFrames, &error), kFrames);
    int overdubbed = 0;
    for (int64_t i = 0; i < kFrames; ++i) {
        const float* f = engine->tape().frameAt(i);
        ASSERT_LT(f[0], 0.9f) << "frame " << i << ": the file would clip";
        ASSERT_NEAR(file[2 * i], f[0], 1.0 / 32768) << "frame " << i;
        ASSERT_NEAR(file[2 * i + 1], f[1], 1.0 / 32768) << "frame " << i;
        overdubbed += f[0] > static_cast<float>(i % 480) / 4800 + 0.025f;
    }
    EXPECT_GT(overdubbed, kFrames / 2) << "the overdub's laps are in the file";
}

}  // namespace
}  // namespace tavrel
