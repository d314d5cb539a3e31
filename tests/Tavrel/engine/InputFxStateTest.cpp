// Capture and restore against live chains: the system delay and real LV2 plug-ins come back
// sounding and reading as they were captured, through the JSON a sibling app would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "InputFXHarness.h"
#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/engine/InputFXChainState.h"
#include "platform/codec/StatePropertyList.h"
#include "platform/log/Log.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Places.h"
#include "platform/units/SystemUnits.h"

namespace tavrel {
namespace {

using testing::ChainFixture;
using testing::Stereo;

constexpr const char* kSystemDelay = "1635083896:1684368505:1634758764";

struct RealChain : ChainFixture {
    RealChain() {
        manager.addComponents(units::systemUnitComponents());
        manager.addComponents(units::lv2Components(units::Lv2World::shared()));
    }
    InputFXChain::ComponentInfo effect(const std::string& idOrName) {
        for (const auto& e : chain->availableEffects())
            if (e.id == idOrName || e.name == idOrName) return e;
        ADD_FAILURE() << idOrName << " is not installed (scripts/setup installs lv2-examples and mda-lv2)";
        return {};
    }
    // Restores through the JSON text and waits until every saved slot in 0...3 is loaded.
    void restore(const FXChainState& state) {
        auto text = encodeFXChainState(state);
        ASSERT_TRUE(text);
        auto decoded = decodeFXChainState(*text);
        ASSERT_TRUE(decoded);
        restoreState(*chain, *decoded, 48000);
        ASSERT_TRUE(queue.pumpUntil([&] {
            return std::all_of(decoded->slots.begin(), decoded->slots.end(), [&](const FXSlotState& s) {
                return s.slot < 0 || s.slot > 3 || chain->isLoaded(int(s.slot));
            });
        }));
    }
};

Stereo noise(uint32_t seed, size_t n) {
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.l[i] = float(seed >> 8) / 16777216.0f - 0.5f;
        s.r[i] = 0.5f * s.l[(i * 7) % (i + 1)];
    }
    return s;
}

TEST(InputFXState, ASystemDelayAndLv2PluginsComeBackSoundingAndReadingTheSame) {
    RealChain a;
    ASSERT_EQ(a.load(a.effect(kSystemDelay), 0), std::nullopt);
    a.chain->set(0, "v2:0", 40);
    a.chain->set(0, "v2:1", 0.004f);
    a.chain->set(0, "v2:2", -55);
    a.chain->set(0, "v2:3", 3000);
    ASSERT_EQ(a.load(a.effect("MDA Delay"), 2), std::nullopt);  // stereo
    a.chain->set(2, "au:0", 0.02f);
    a.chain->set(2, "au:2", 0.6f);
    a.chain->set(2, "au:4", 0.7f);
    ASSERT_EQ(a.load(a.effect("Simple Amplifier"), 3), std::nullopt);  // mono, run dual-mono
    a.chain->set(3, "au:0", -9);
    a.chain->setBypass(3, true);
    a.chain->setMix(0.3f, a.chain->wetDry());
    a.chain->setMix(a.chain->crossfade(), 0.8f);
    const FXChainState saved = captureState(*a.chain);
    ASSERT_EQ(saved.slots.size(), 3u);
    EXPECT_TRUE(saved.slots[0].v2Params);
    EXPECT_TRUE(saved.slots[1].auv3State);

    RealChain b;
    ASSERT_EQ(b.load(b.effect("Simple Amplifier"), 1), std::nullopt);  // not in the saved state
    b.chain->set(1, "au:0", -3);
    b.restore(saved);

    FXChainState back = captureState(*b.chain);
    ASSERT_EQ(back.slots.size(), 4u);
    EXPECT_EQ(back.slots[1].componentID, b.effect("Simple Amplifier").id) << "a slot not mentioned is untouched";
    EXPECT_FLOAT_EQ(b.chain->value(1, "au:0"), -3);
    back.slots.erase(back.slots.begin() + 1);
    EXPECT_EQ(back, saved);
    EXPECT_FLOAT_EQ(b.chain->value(0, "v2:2"), -55);
    EXPECT_FLOAT_EQ(b.chain->value(2, "au:2"), 0.6f);
    EXPECT_FLOAT_EQ(b.chain->value(3, "au:0"), -9);
    EXPECT_TRUE(b.chain->bypass(3));

    // Same sound: slot 1 of b is bypassed so that both chains hold the same effects.
    b.chain->setBypass(1, true);
    for (uint32_t block = 0; block < 8; ++block) {
        const Stereo in = noise(block + 1, 512);
        const Stereo outA = a.render(in), outB = b.render(in);
        for (size_t i = 0; i < in.l.size(); ++i) {
            ASSERT_EQ(outA.l[i], outB.l[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(outA.r[i], outB.r[i]) << "block " << block << " frame " << i;
        }
    }
    for (int s = 0; s < 4; ++s) EXPECT_EQ(b.chain->failCounts[s].load(), 0u) << "slot " << s;
}

TEST(InputFXState, SavedParametersApplyByNumberAndSlotsOutOfRangeOrNotInstalledAreSkipped) {
    RealChain f;
    ASSERT_EQ(f.load(f.effect(kSystemDelay), 1), std::nullopt);
    f.chain->set(1, "v2:1", 0.25f);
    const auto reverb = f.effect("1635083896:1920361010:1634758764");

    FXChainState state;
    state.bypassAll = false;
    state.slots.push_back({0, kSystemDelay, "Delay", true, std::nullopt,
                           std::map<std::string, float>{{"+3", 1234}, {"3x", 99}, {"", 5}, {"2", -20}}});
    state.slots.push_back({1, "1:2:3", "Gone", false, std::nullopt, std::nullopt});  // not installed
    state.slots.push_back({7, reverb.id, "Reverb", false, std::nullopt, std::nullopt});
    state.slots.push_back({-1, reverb.id, "Reverb", false, std::nullopt, std::nullopt});
    f.restore(state);

    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:3"), 1234);
    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:2"), -20);
    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:1"), 1.0f) << "a member that does not parse sets nothing; the default stays";
    EXPECT_TRUE(f.chain->bypass(0));
    EXPECT_EQ(f.chain->componentID(1), kSystemDelay) << "an effect not installed leaves the slot as it was";
    EXPECT_FLOAT_EQ(f.chain->value(1, "v2:1"), 0.25f);
    for (int s : {2, 3}) EXPECT_FALSE(f.chain->isLoaded(s));
}

// A plug-in's saved state is in place before the render thread first sees the unit: no render
// pass ever hears it with its fresh-instance settings.
TEST(InputFXState, ARestoredStateIsInPlaceBeforeTheFirstRenderHearsTheUnit) {
    ChainFixture f;
    units::FakeBehaviour fresh;
    fresh.gain = 0.5f;
    fresh.instantiateDelayMs = 5;
    auto info = f.add("Gain", 1, true, fresh);
    FXChainState state;
    state.bypassAll = false;
    state.crossfade = 1;
    state.wetDry = 1;
    state.slots.push_back(
        {0, info.id, "Gain", false, *encodeStatePropertyList(units::FullState{{"gain", "0.25"}}), std::nullopt});

    std::atomic<bool> stop{false};
    std::atomic<int> heardFresh{0}, heardRestored{0};
    std::thread render([&] {
        while (!stop) {
            const Stereo out = f.render(testing::constant(1, 1, 64));
            heardFresh += out.l[0] == 0.5f;
            heardRestored += out.l[0] == 0.25f;
        }
    });
    restoreState(*f.chain, state, 48000);
    const bool loaded = f.queue.pumpUntil([&] { return heardRestored > 100; });
    stop = true;
    render.join();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(heardFresh.load(), 0);
    EXPECT_EQ(f.chain->failCounts[0].load(), 0u);
}

// At start-up the plug-in catalogue is still being scanned on the component worker: a chain
// saved with plug-ins keeps its levels at once and loads its effects once the scan is done.
TEST(InputFXState, ASavedChainWaitsForThePluginCatalogue) {
    RealChain a;
    ASSERT_EQ(a.load(a.effect("Simple Amplifier"), 2), std::nullopt);
    a.chain->set(2, "au:0", -9);
    a.chain->setMix(a.chain->crossfade(), 0.4f);
    const FXChainState saved = captureState(*a.chain);

    ChainFixture b;
    b.manager.addComponents(units::systemUnitComponents());
    std::promise<void> gate;
    b.manager.loadCatalogue([opened = gate.get_future().share()] {
        opened.wait();
        return units::lv2Components(units::Lv2World::shared());
    });
    EXPECT_FALSE(b.chain->catalogueReady());
    restoreState(*b.chain, saved, 48000);
    EXPECT_FLOAT_EQ(b.chain->wetDry(), 0.4f);
    b.queue.drainFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(b.chain->isLoaded(2));

    gate.set_value();
    ASSERT_TRUE(b.queue.pumpUntil([&] { return b.chain->isLoaded(2); }));
    EXPECT_TRUE(b.chain->catalogueReady());
    EXPECT_FLOAT_EQ(b.chain->value(2, "au:0"), -9);
}

// The app restores its chain in its first frame and starts the scan only after it: a manager told
// a catalogue is coming is not ready before that scan has even begun. A plug-in the scan does not
// find stays missing, reported once in the console.
TEST(InputFXState, AChainRestoredBeforeTheScanBeganWaitsForItAndReportsWhatIsNotInstalled) {
    RealChain a;
    ASSERT_EQ(a.load(a.effect("Simple Amplifier"), 0), std::nullopt);
    a.chain->set(0, "au:0", -9);
    FXChainState saved = captureState(*a.chain);
    FXSlotState gone = saved.slots[0];
    gone.slot = 2;
    gone.componentID = "1635083896:1:2";
    gone.name = "Gone Verb";
    saved.slots.push_back(gone);

    ChainFixture b;
    b.manager.addComponents(units::systemUnitComponents());
    b.manager.expectCatalogue();
    EXPECT_FALSE(b.chain->catalogueReady());
    std::vector<std::pair<int, bool>> settled;
    log::Capture console;
    restoreState(*b.chain, saved, 48000, [&](int slot, bool loaded) { settled.emplace_back(slot, loaded); });
    b.queue.drainFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(settled.empty()) << "the restore searched the built-in units alone";

    b.manager.loadCatalogue([] { return units::lv2Components(units::Lv2World::shared()); });
    ASSERT_TRUE(b.queue.pumpUntil([&] { return settled.size() == 2; }));
    EXPECT_EQ(settled, (std::vector<std::pair<int, bool>>{{2, false}, {0, true}}));
    EXPECT_FLOAT_EQ(b.chain->value(0, "au:0"), -9);
    EXPECT_FALSE(b.chain->isLoaded(2));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"[InputFX] slot 2: Gone Verb (1635083896:1:2) is not "
                                                         "installed; kept in the saved chain",
                                                         "[InputFX] slot 0: Simple Amplifier restored"}));
}

// The scan of the installed plug-ins takes seconds with many of them: a saved plug-in that the
// last scan found is loaded from its own bundle while the scan still runs (here it never ends
// before the slot is loaded). A remembered place that no longer holds the bundle, or a bundle
// off the LV2 path, or a places file that does not decode, is not used: that slot waits for the
// scan as before.
TEST(InputFXState, ASavedPlugInFoundWhereTheLastScanPutItLoadsBeforeTheScanEnds) {
    RealChain a;
    ASSERT_EQ(a.load(a.effect("Simple Amplifier"), 0), std::nullopt);
    a.chain->set(0, "au:0", -9);
    const FXChainState saved = captureState(*a.chain);
    const auto amp =
        std::find_if(units::Lv2World::shared().plugins().begin(), units::Lv2World::shared().plugins().end(),
                     [](const auto& p) { return p.record.name == "Simple Amplifier"; });
    ASSERT_NE(amp, units::Lv2World::shared().plugins().end());
    const std::filesystem::path places =
        std::filesystem::temp_directory_path() / ("tavrel-places-" + std::to_string(::getpid()) + ".json");

    struct Case {
        const char* name;
        std::string bundle;  // where the places file says the plug-in was
        bool early;
    };
    const Case cases[] = {
        {"where the scan found it", amp->bundles.front(), true},
        {"a bundle that is gone", "/nonexistent/eg-amp.lv2", false},
        {"a bundle off the LV2 path", amp->bundles.front(), false},
        {"a places file cut short", amp->bundles.front(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        units::Lv2PluginEntry remembered = *amp;
        remembered.bundles.front() = c.bundle;
        // The LV2 path the early lookup checks against; the scan's world was made before.
        const std::string lv2Path = std::getenv("LV2_PATH") ? std::getenv("LV2_PATH") : "";
        if (std::string(c.name) == "a bundle off the LV2 path") ::setenv("LV2_PATH", "/nonexistent", 1);
        ASSERT_TRUE(units::writeLv2Places(places, {remembered}));
        if (std::string(c.name) == "a places file cut short")
            std::filesystem::resize_file(places, std::filesystem::file_size(places) / 2);

        ChainFixture b;
        b.manager.addComponents(units::systemUnitComponents());
        b.manager.setEarlyLookup([places](const std::vector<units::AudioComponentDescription>& wanted) {
            return units::earlyLv2Components(places, wanted);
        });
        std::promise<void> gate;
        b.manager.loadCatalogue([opened = gate.get_future().share()] {
            opened.wait();
            return units::lv2Components(units::Lv2World::shared());
        });
        std::vector<std::pair<int, bool>> settled;
        restoreState(*b.chain, saved, 48000, [&](int slot, bool loaded) { settled.emplace_back(slot, loaded); });
        if (c.early) {
            ASSERT_TRUE(b.queue.pumpUntil([&] { return !settled.empty(); }));
            EXPECT_FALSE(b.chain->catalogueReady()) << "the scan is still running";
            EXPECT_EQ(settled, (std::vector<std::pair<int, bool>>{{0, true}}));
            EXPECT_FLOAT_EQ(b.chain->value(0, "au:0"), -9);
        } else {
            b.queue.drainFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(settled.empty()) << "loaded from a place that no longer holds it";
        }
        gate.set_value();
        ASSERT_TRUE(b.queue.pumpUntil([&] { return b.chain->catalogueReady() && !settled.empty(); }));
        if (lv2Path.empty())  // the early lookup has long run
            ::unsetenv("LV2_PATH");
        else
            ::setenv("LV2_PATH", lv2Path.c_str(), 1);
        EXPECT_EQ(settled, (std::vector<std::pair<int, bool>>{{0, true}}));
        EXPECT_FLOAT_EQ(b.chain->value(0, "au:0"), -9);
    }
    std::filesystem::remove(places);
}

// The scan runs beside the component worker: a plug-in already registered (found early)
// instantiates while it runs; one that only the scan brings waits for it rather than failing.
TEST(ComponentCatalogue, OnlyAnInstantiationOfAComponentTheScanBringsWaitsForIt) {
    units::ComponentManager manager;
    manager.addComponent(units::fakeComponent("Known", units::fourCC("kn01"), true, {}));
    std::promise<void> gate;
    manager.loadCatalogue([opened = gate.get_future().share()] {
        opened.wait();
        return std::vector<units::Component>{units::fakeComponent("Scanned", units::fourCC("sc01"), true, {})};
    });
    auto instantiate = [&](uint32_t subType) {
        auto made = std::make_shared<std::promise<bool>>();
        manager.instantiateV3({units::kTypeEffect, subType, 0, 0, 0},
                              [made](std::shared_ptr<units::AudioUnitV3> unit, std::optional<units::UnitError>) {
                                  made->set_value(unit != nullptr);
                              });
        return made->get_future();
    };
    auto scanned = instantiate(units::fourCC("sc01"));
    auto known = instantiate(units::fourCC("kn01"));
    ASSERT_EQ(known.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "held up by the scan";
    EXPECT_TRUE(known.get());
    EXPECT_EQ(scanned.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.set_value();
    ASSERT_EQ(scanned.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(scanned.get()) << "searched before the scan had brought it";
}

}  // namespace
}  // namespace tavrel
