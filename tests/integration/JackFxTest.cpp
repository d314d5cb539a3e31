// The engine on a real JACK server runs its input through the system delay and then an LV2
// plug-in (eg-amp) in sub-chain A: what is heard on the outputs and what is recorded into the
// loop are both the processed input. Judged against the noise that was fed, so the server's
// round-trip latency takes no part: the delay shows as two copies of the noise 0.1 s apart, the
// amplifier as their level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InputFXHarness.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

constexpr size_t kWindow = 2048;
constexpr long kEcho = 4800;  // 0.1 s at 48 kHz

double dot(const float* a, const float* b, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(a[i]) * b[i];
    return s;
}

// What a stretch of output is made of: y ≈ gNear·fed[at] + gFar·fed[at − kEcho], with `at`
// the fed index that best explains the window's most recent copy.
struct Echoes {
    long at = -1;
    double gNear = 0, gFar = 0;
    double residual = 1;  // share of the window's energy the two copies leave unexplained
};

Echoes explain(const float* y, const std::vector<float>& fed, long from, long to) {
    // The strongest single copy first, then the pair it belongs to, solved by least squares.
    long best = -1;
    double bestScore = 0;
    for (long off = std::max(from, 0L); off <= to && off + long(kWindow) <= long(fed.size()); ++off) {
        const double c = dot(y, &fed[off], kWindow);
        const double e = dot(&fed[off], &fed[off], kWindow);
        if (e > 0 && c * c / e > bestScore) bestScore = c * c / e, best = off;
    }
    Echoes r;
    if (best < 0) return r;
    // The best copy may be either of the two; the later one in the fed signal is the near copy.
    long near = best;
    if (best + kEcho + long(kWindow) <= long(fed.size())) {
        const float* later = &fed[best + kEcho];
        if (std::fabs(dot(y, later, kWindow)) > 0.3 * std::sqrt(bestScore * dot(later, later, kWindow)))
            near = best + kEcho;
    }
    if (near - kEcho < 0) return r;
    const float* a = &fed[near];
    const float* b = &fed[near - kEcho];
    const double aa = dot(a, a, kWindow), bb = dot(b, b, kWindow), ab = dot(a, b, kWindow);
    const double ya = dot(y, a, kWindow), yb = dot(y, b, kWindow), yy = dot(y, y, kWindow);
    const double det = aa * bb - ab * ab;
    if (!(det > 0) || !(yy > 0)) return r;
    r.at = near;
    r.gNear = (ya * bb - yb * ab) / det;
    r.gFar = (yb * aa - ya * ab) / det;
    double err = 0;
    for (size_t i = 0; i < kWindow; ++i) {
        const double e = y[i] - r.gNear * a[i] - r.gFar * b[i];
        err += e * e;
    }
    r.residual = err / yy;
    return r;
}

std::optional<InputFXChain::ComponentInfo> effect(const InputFXChain& chain, const std::string& idOrName) {
    tavrel::testing::loadInstalledPlugins();  // the app scans them after its first frame
    for (const auto& e : chain.availableEffects())
        if (e.id == idOrName || e.name == idOrName) return e;
    return std::nullopt;
}

}  // namespace

TEST(JackInputFX, TheInputIsHeardAndRecordedThroughTheSystemDelayAndAnLv2Plugin) {
    tavrel::testing::JackTestClient probe("tavrel-fx-probe");
    if (!probe.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";

    AudioEngine engine(1.0, PlatformServices::system());
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    const double rate = engine.sampleRate();
    if (rate != 48000) GTEST_SKIP() << "the echo is measured in frames at 48 kHz; the server runs at " << rate;

    // Slot 0: the system delay, half dry and half a 0.1 s echo with no feedback.
    InputFXChain& fx = engine.effectChain();
    auto delay = effect(fx, "1635083896:1684368505:1634758764");
    ASSERT_TRUE(delay);
    ASSERT_EQ(fx.loadV2(*delay, 0, rate), std::nullopt);
    fx.set(0, "v2:0", 50);
    fx.set(0, "v2:1", 0.1f);
    fx.set(0, "v2:2", 0);
    // Slot 1: eg-amp at −6 dB, loaded asynchronously like every LV2 plug-in.
    auto amp = effect(fx, "Simple Amplifier");
    ASSERT_TRUE(amp) << "lv2-examples (scripts/setup) provides eg-amp";
    std::optional<std::optional<std::string>> loaded;
    fx.load(*amp, 1, rate, [&](std::optional<std::string> message) { loaded = message; });
    tavrel::testing::pumpUntil([&] { return loaded.has_value(); });
    ASSERT_TRUE(loaded) << "the plug-in's load never completed";
    ASSERT_EQ(*loaded, std::nullopt);
    fx.set(1, "au:0", -6);
    fx.setMix(1, 1);  // sub-chain A only, fully wet
    const double ampGain = std::pow(10.0, -6.0 / 20);

    tavrel::testing::JackTestClient client("tavrel-fx-feed", 48000 * 2, 48000 * 12);
    ASSERT_TRUE(client.ok());
    for (int c = 0; c < 2; ++c) {
        const std::string engineClient = tavrel::testing::engineClientName();
        ASSERT_TRUE(client.connect(client.portName(true, c), engineClient + ":in_" + std::to_string(c + 1)));
        ASSERT_TRUE(client.connect(engineClient + ":out_" + std::to_string(c + 1), client.portName(false, c)));
    }
    client.feeding = true;
    // The delay line fills and the glide to 0.1 s settles: half a second of the server's frames.
    ASSERT_TRUE(client.waitFed(client.fedFrames.load() + 24000));

    // Heard: the monitored input on the outputs, before any loop exists.
    const long fedAtCapture = long(client.fedFrames.load());
    client.capturing = true;
    ASSERT_TRUE(tavrel::testing::pumpUntil([&] { return client.capturedFrames.load() >= 48000; }));
    client.capturing = false;
    int heard = 0;
    for (size_t w = 4096; w + kWindow < 48000; w += 8192) {
        const long guess = fedAtCapture + long(w);
        const Echoes e = explain(&client.captured[w], client.fed, guess - 24000, guess + 4096);
        std::printf("[jack-fx] heard at %zu: near %.4f far %.4f residual %.2e\n", w, e.gNear, e.gFar, e.residual);
        heard += e.at >= 0 && std::fabs(e.gNear - 0.5 * ampGain) < 0.01 && std::fabs(e.gFar - 0.5 * ampGain) < 0.01 &&
                 e.residual < 1e-3;
    }
    EXPECT_GE(heard, 4) << "windows whose output was the input through the delay and the amplifier";

    // Recorded: a take of about a second holds the processed input, not the dry one.
    const long fedAtRecord = long(client.fedFrames.load());
    engine.setLayering(true);
    ASSERT_TRUE(client.waitFed(size_t(fedAtRecord) + 48000));  // a second of the server's frames
    engine.setLayering(false);
    ASSERT_TRUE(client.waitFed(size_t(fedAtRecord) + 48000 + 14400));  // the take closes
    client.feeding = false;
    const int64_t loopFrames = engine.loopFrames();
    ASSERT_GT(loopFrames, 24000);
    std::vector<float> left(static_cast<size_t>(loopFrames));
    for (int64_t f = 0; f < loopFrames; ++f) {
        const float* s = engine.tape().frameAt(f);
        ASSERT_NE(s, nullptr);
        left[size_t(f)] = s[0];
    }
    int recorded = 0;
    for (size_t w = 4096; w + kWindow + 4096 < left.size(); w += 4096) {  // clear of the fades
        const long guess = fedAtRecord + long(w);
        const Echoes e = explain(&left[w], client.fed, guess - 24000, guess + 24000);
        recorded += e.at >= 0 && std::fabs(e.gNear - 0.5 * ampGain) < 0.01 &&
                    std::fabs(e.gFar - 0.5 * ampGain) < 0.01 && e.residual < 1e-3;
    }
    EXPECT_GE(recorded, 3) << "windows of the loop that held the processed input";
    EXPECT_EQ(fx.failCounts[0].load(), 0u);
    EXPECT_EQ(fx.failCounts[1].load(), 0u);
    engine.stop();
}
