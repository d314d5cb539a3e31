// The effect screens end to end on a real JACK server: "MDA Delay" (mda-lv2) chosen in the
// picker for slot 0 is heard on the monitored output as a second copy of the input, as far
// behind as the plug-in's delay time; removing it from its card gives the input back unchanged.
// The input is white noise, so the output's autocorrelation peaks at the delay and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/face/FXChainModel.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

constexpr size_t kCapture = 48000;
constexpr size_t kWindow = 16384;
constexpr long kMaxLag = 24000;

using tavrel::testing::dot;

std::vector<float> capture(tavrel::testing::JackTestClient& client) {
    EXPECT_TRUE(client.recordNext(kCapture));
    return client.recorded(kCapture);
}

// The gain and the share of energy left unexplained when `y` is matched to one copy of the fed
// noise (searched over every alignment the server's latency allows).
struct Match {
    double gain = 0, residual = 1;
};
Match matchToInput(const float* y, const std::vector<float>& fed, long from, long to) {
    Match best;
    double bestScore = 0;
    for (long off = std::max(from, 0L); off <= to && off + 4096 <= long(fed.size()); ++off) {
        const double c = dot(y, &fed[off], 4096), e = dot(&fed[off], &fed[off], 4096);
        if (e > 0 && c * c / e > bestScore) {
            bestScore = c * c / e;
            const double yy = dot(y, y, 4096);
            best = {c / e, yy > 0 ? 1 - bestScore / yy : 1};
        }
    }
    return best;
}

}  // namespace

TEST(JackFXScreens, MdaDelayChosenInThePickerIsHeardAndItsRemovalGivesTheInputBack) {
    tavrel::testing::JackTestClient probe("tavrel-fxs-probe");
    if (!probe.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";

    AudioEngine engine(1.0, PlatformServices::system());
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    const double rate = engine.sampleRate();
    engine.setMonitorOn(true);
    InputFXChain& fx = engine.effectChain();
    tavrel::testing::loadInstalledPlugins();  // the app scans them after its first frame

    // The sheet opens the picker on PATCH A's add tile; the user chooses "MDA Delay".
    std::vector<std::string> ticks;
    FXChainModel sheet(
        fx, 0, [&] { return rate; }, [&](std::string_view goal) { ticks.emplace_back(goal); }, dispatch::mainQueue());
    ASSERT_EQ(sheet.layout().addTile, 0);
    sheet.add(0);
    FXPickerModel* picker = sheet.picker();
    ASSERT_NE(picker, nullptr);
    const auto& effects = picker->effects();
    const auto mda = std::find_if(effects.begin(), effects.end(), [](const auto& e) { return e.name == "MDA Delay"; });
    ASSERT_NE(mda, effects.end()) << "mda-lv2 (scripts/setup) provides MDA Delay";
    picker->choose(*mda);
    ASSERT_TRUE(tavrel::testing::pumpUntil([&] { return !sheet.pickerSlot.has_value(); }, 60s))
        << "the load never completed";
    ASSERT_EQ(picker->errorMsg(), std::nullopt);
    sheet.pickerClosed();
    EXPECT_EQ(ticks, std::vector<std::string>{"fx"});
    ASSERT_EQ(sheet.layout(), (FXChainModel::Layout{{0}, 1}));

    // Its card's rows set one echo, no feedback: left delay port 0 at 0.5, feedback (port 2) at 0.
    FXNodeCardModel& card = sheet.card(0);
    ASSERT_EQ(card.paramArea(), FXNodeCardModel::ParamArea::plugIn);
    for (AUv3ParamRowModel* row : card.plugInRows()) {
        row->appear();
        if (row->address() == 0) row->setPosition(0.5f);
        if (row->address() == 2) row->setPosition(0.0f);
    }
    // The plug-in's left delay: its buffer of 32766 frames times the square of the port's value.
    const long delayFrames = long(32766 * 0.5f * 0.5f);
    fx.setMix(1, 1);  // sub-chain A only, fully wet

    tavrel::testing::JackTestClient client("tavrel-fxs-feed", kCapture, 48000 * 20);
    ASSERT_TRUE(client.ok());
    const std::string engineClient = tavrel::testing::engineClientName();
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(client.connect(client.portName(true, c), engineClient + ":in_" + std::to_string(c + 1)));
        ASSERT_TRUE(client.connect(engineClient + ":out_" + std::to_string(c + 1), client.portName(false, c)));
    }
    client.feeding = true;
    ASSERT_TRUE(client.waitFed(size_t(rate)));  // the delay line fills

    const tavrel::testing::Echo echo = tavrel::testing::strongestEcho(capture(client), kMaxLag, kWindow);
    std::printf("[fx-screens] echo at %ld frames (strength %.3f); expected %ld at %.0f Hz\n", echo.lag, echo.strength,
                delayFrames, rate);
    EXPECT_NEAR(double(echo.lag), double(delayFrames), 2.0);
    EXPECT_GT(echo.strength, 0.2);
    EXPECT_EQ(fx.failCounts[0].load(), 0u);

    // Removed from its card: the slot empties, and what is heard is the input itself.
    card.remove();
    EXPECT_FALSE(fx.isLoaded(0));
    EXPECT_EQ(sheet.layout(), (FXChainModel::Layout{{}, 0}));
    const size_t fedBefore = client.fedFrames.load();
    ASSERT_TRUE(client.waitFed(fedBefore + size_t(rate / 2)));  // the plug-in's tail is gone
    const long fedAtCapture = long(client.fedFrames.load());
    const std::vector<float> dry = capture(client);
    EXPECT_LT(tavrel::testing::strongestEcho(dry, kMaxLag, kWindow).strength, 0.05);
    for (size_t w = 4096; w + 4096 < dry.size(); w += 12000) {
        const long guess = fedAtCapture + long(w);
        const Match m = matchToInput(&dry[w], client.fed, guess - 24000, guess + 4096);
        std::printf("[fx-screens] dry at %zu: gain %.4f residual %.2e\n", w, m.gain, m.residual);
        EXPECT_NEAR(m.gain, 1.0, 0.01);
        EXPECT_LT(m.residual, 1e-4);
    }
    client.feeding = false;
    engine.stop();
}
