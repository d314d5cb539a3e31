// The engine on a real JACK server records a first take from its input ports and plays it
// back on its output ports as a loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

double correlation(const float* a, const float* b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The best correlation of `window` against any stretch of `signal`.
double bestMatch(const float* window, size_t n, const std::vector<float>& signal, size_t signalFrames) {
    double best = 0;
    for (size_t off = 0; off + n <= signalFrames; ++off) best = std::max(best, correlation(window, &signal[off], n));
    return best;
}

void pumpFor(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        dispatch::mainQueue().waitForWork(0.01);
        dispatch::mainQueue().pump();
    }
}

}  // namespace

TEST(JackLoop, RecordsAFirstTakeFromItsInputsAndLoopsItOnItsOutputs) {
    tavrel::testing::JackTestClient probe("tavrel-probe");
    if (!probe.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/test starts one)";

    AudioEngine engine(1.0);
    engine.monitorOn.store(false);  // the outputs carry only the loop
    engine.start();
    ASSERT_TRUE(engine.hasRemoteIO());
    const auto input = audio::AudioSession::shared().currentInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->kind, "jack");
    std::printf("[jack] engine got device %s, %.0f Hz, %d frames per period\n", input->uid.c_str(),
                engine.sampleRate.load(), AudioEngine::currentBufferFrames());

    tavrel::testing::JackTestClient client("tavrel-feed");
    ASSERT_TRUE(client.ok());
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(client.connect(client.portName(true, c), "Tavrel:inport " + std::to_string(c)));
        ASSERT_TRUE(client.connect("Tavrel:outport " + std::to_string(c), client.portName(false, c)));
    }

    client.feeding = true;
    pumpFor(100ms);
    engine.setLayering(true);
    pumpFor(1000ms);
    engine.setLayering(false);
    pumpFor(300ms);  // the take closes and its fade-out tail settles
    client.feeding = false;
    const int64_t loopFrames = engine.loopFrames.load();
    const double rate = engine.sampleRate.load();
    // About a second of the server's frames; a loaded machine makes the dummy driver's clock lag.
    EXPECT_GT(loopFrames, rate * 0.5);
    EXPECT_LT(loopFrames, rate * 1.5);

    client.capturing = true;
    while (client.capturedFrames.load() < client.captured.size()) pumpFor(50ms);
    const float* out = client.captured.data();
    const size_t n = client.captured.size();

    // The output repeats with the loop's length, and not with another. Judged window by window,
    // allowing whole periods of slip: on a loaded machine the server may skip a late client's
    // cycle, which moves everything after it by a period.
    const size_t L = static_cast<size_t>(loopFrames);
    const size_t period = static_cast<size_t>(AudioEngine::currentBufferFrames());
    ASSERT_LT(L + 4 * period, n / 2);
    auto repeatsAt = [&](size_t w, size_t lag) {
        for (int k = -3; k <= 3; ++k)
            if (correlation(out + w, out + w + lag + k * period, 2048) > 0.99) return true;
        return false;
    };
    int repeating = 0, shifted = 0, windows = 0;
    for (size_t w = 0; w + L + 4 * period + 2048 < n; w += 2048, ++windows) {
        repeating += repeatsAt(w, L);
        shifted += repeatsAt(w, L + period / 2);
    }
    EXPECT_GE(repeating, windows * 8 / 10) << "of " << windows;
    EXPECT_LE(shifted, windows / 10) << "of " << windows;

    // ...and what repeats is the noise that was fed in. A window may straddle the loop's seam or
    // a cycle the loaded server skipped while recording, so short windows are judged and most,
    // not all, must match (512 frames of noise match a wrong stretch with about 0.05).
    int matches = 0;
    for (int w = 0; w < 12; ++w) {
        const float* window = out + 1000 + w * (L / 12);
        const double best = bestMatch(window, 512, client.fed, client.fedFrames.load());
        matches += best > 0.9;
    }
    std::printf("[jack] %d of 12 windows match the fed noise\n", matches);
    EXPECT_GE(matches, 8) << "of 12";
    engine.stop();
}
