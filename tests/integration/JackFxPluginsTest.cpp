// Debian's LV2 effects that took the app down, through the effect chain on a real JACK server:
// swh's IIR filters and ir.lv2 crashed when added (their cleanup relies on activate, and ir.lv2
// cannot be loaded twice), swh's allpass, comb and delay lines when a saved chain was restored.
// Each is added to PATCH A while noise plays, given a new period, saved, removed, restored from
// the saved chain and removed again; what comes out stays finite and the slot never fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/ComponentID.h"
#include "Tavrel/engine/InputFXChainState.h"
#include "Tavrel/engine/InputFXHarness.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

std::optional<InputFXChain::ComponentInfo> effect(const InputFXChain& chain, const std::string& uri) {
    for (const auto& p : units::Lv2World::shared().plugins())
        if (p.uri == uri)
            for (const auto& e : chain.availableEffects())
                if (e.id == componentIdentifierText(p.record.description)) return e;
    return std::nullopt;
}

// Waits for `passes` more render passes of the chain.
bool rendered(const InputFXChain& chain, uint64_t passes) {
    const uint64_t from = chain.renderPass.load();
    return tavrel::testing::pumpUntil([&] { return chain.renderPass.load() >= from + passes; }, 60s);
}

bool finiteOutput(tavrel::testing::JackTestClient& ear) {
    if (!ear.recordNext(9600)) return false;
    return std::all_of(ear.captured.begin(), ear.captured.begin() + 9600, [](float v) { return std::isfinite(v); });
}

TEST(JackFXPlugins, AddedRebuiltSavedRemovedAndRestoredWithoutACrash) {
    tavrel::testing::JackTestClient ear("tavrel-fxp-ear", 48000, 48000 * 600);
    if (!ear.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    AudioEngine engine(1.0, PlatformServices::system());
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    const double rate = engine.sampleRate();
    engine.setMonitorOn(true);
    InputFXChain& fx = engine.effectChain();
    tavrel::testing::loadInstalledPlugins();
    const std::string app = tavrel::testing::engineClientName();
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(ear.connect(ear.portName(true, c), app + ":in_" + std::to_string(c + 1)));
        ASSERT_TRUE(ear.connect(app + ":out_" + std::to_string(c + 1), ear.portName(false, c)));
    }
    ear.feeding = true;
    const uint32_t period = fx.nominalFrames;
    ASSERT_GT(period, 0u) << "the engine knows its period before anything loads";

    const struct {
        const char* uri;
        const char* package;
    } cases[] = {
        {"http://plugin.org.uk/swh-plugins/buttlow_iir", "swh-lv2"},
        {"http://plugin.org.uk/swh-plugins/bandpass_a_iir", "swh-lv2"},
        {"http://plugin.org.uk/swh-plugins/allpass_c", "swh-lv2"},
        {"http://plugin.org.uk/swh-plugins/comb_l", "swh-lv2"},
        {"http://plugin.org.uk/swh-plugins/delay_n", "swh-lv2"},
        {"http://tomszilagyi.github.io/plugins/lv2/ir", "ir.lv2"},
        {"http://gareus.org/oss/lv2/fil4#stereo", "x42-plugins"},
        {"http://gareus.org/oss/lv2/dpl#stereo", "x42-plugins"},
        {"http://gareus.org/oss/lv2/convoLV2#Stereo", "x42-plugins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto info = effect(fx, c.uri);
        if (!info) {
            ADD_FAILURE() << c.package << " is not installed (scripts/packages/fxstate.txt)";
            continue;
        }
        // Added from the picker.
        std::optional<std::optional<std::string>> added;
        fx.load(*info, 0, rate, [&](std::optional<std::string> m) { added = std::move(m); });
        ASSERT_TRUE(tavrel::testing::pumpUntil([&] { return added.has_value(); }, 60s));
        ASSERT_EQ(*added, std::nullopt);
        ASSERT_TRUE(rendered(fx, 20));
        EXPECT_TRUE(finiteOutput(ear));

        // A new period rebuilds it while the engine runs, and back.
        fx.setNominalFrames(period * 2);
        ASSERT_TRUE(fx.isLoaded(0));
        ASSERT_TRUE(rendered(fx, 20));
        fx.setNominalFrames(period);
        ASSERT_TRUE(fx.isLoaded(0));
        ASSERT_TRUE(rendered(fx, 20));

        // Saved, removed, and restored from the saved chain.
        const FXChainState saved = captureState(fx);
        ASSERT_EQ(saved.slots.size(), 1u);
        EXPECT_TRUE(saved.slots[0].auv3State.has_value());
        fx.unload(0);
        EXPECT_FALSE(fx.isLoaded(0));
        std::optional<bool> restored;
        restoreState(fx, saved, rate, [&](int, bool loaded) { restored = loaded; });
        ASSERT_TRUE(tavrel::testing::pumpUntil([&] { return restored.has_value(); }, 60s));
        EXPECT_TRUE(*restored);
        EXPECT_EQ(fx.componentID(0), info->id);
        ASSERT_TRUE(rendered(fx, 20));
        EXPECT_TRUE(finiteOutput(ear));
        EXPECT_EQ(fx.failCounts[0].load(), 0u);

        // Removed from its card.
        fx.unload(0);
        EXPECT_FALSE(fx.isLoaded(0));
        ASSERT_TRUE(rendered(fx, 5));
    }
    engine.stop();
}

}  // namespace
