// The mixer on its own, over a stepped engine and the engine's effect chain (or a fake one):
// the meters, the pad, the FX mix fader, the patch buttons and the levels' memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/FakeFaceFXChain.h"
#include "Tavrel/face/MixerModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "platform/defaults/Settings.h"

namespace tavrel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Mixer : ::testing::Test {
    testing::EngineHarness h;
    AudioEngine& engine = h.engine;
    std::unique_ptr<MixerModel> mixer;
    testing::FakeChain* fake = nullptr;

    // A fresh mixer over the engine's own chain, or over a fake one.
    MixerModel& make(bool fakeChain = false) {
        mixer.reset();
        std::unique_ptr<FaceFXChain> chain;
        if (fakeChain) {
            auto f = std::make_unique<testing::FakeChain>();
            fake = f.get();
            chain = std::move(f);
        } else {
            chain = std::make_unique<EngineFXChain>(engine.effectChain());
        }
        mixer = std::make_unique<MixerModel>(engine, std::move(chain));
        return *mixer;
    }
};

TEST_F(Mixer, MeterFillAndLogoGlowUseASixtyDecibelWindow) {
    struct Case {
        float peak;
        float fill;
    };
    for (const Case c : {Case{0, 0}, Case{0.001f, 0}, Case{0.01f, 1.0f / 3}, Case{1.0f, 1}, Case{1.5f, 1},
                         Case{std::nanf(""), 0}, Case{-1, 0}})
        EXPECT_NEAR(levelFill(c.peak), c.fill, 1e-6) << c.peak;

    MixerModel& m = make();
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::inL, 0.0f);
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::inR, 1.0f);  // only the right channel carries sound
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::outL, 0.01f);
    m.readMeters(engine.readout());
    EXPECT_EQ(m.logoGlow(), 1.0f);
    EXPECT_EQ(m.inputFill(0), 0.0f);
    EXPECT_EQ(m.inputFill(1), 1.0f);
    EXPECT_NEAR(m.outputFill(0), 1.0f / 3, 1e-6);
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::inL, 0.01f);
    EngineTestAccess::setPeak(engine, EngineTestAccess::Meter::inR, 0.0f);
    m.readMeters(engine.readout());
    EXPECT_NEAR(m.logoGlow(), 1.0f / 3, 1e-6);
}

TEST_F(Mixer, ThePadSetsPanAndGainFiniteAndInsideTheirRanges) {
    struct Case {
        float x, y;
        float pan, gain;
    };
    for (const Case c : {Case{0, 1, -1, 2}, Case{0.5f, 0.5f, 0, 1}, Case{1, 0, 1, 0}, Case{2, -1, 1, 0},
                         Case{kNaN, kInf, 0.5f, 0.5f}, Case{-kInf, kNaN, 0.5f, 0.5f}}) {
        MixerModel& m = make();
        m.panPadBinding().set(0.75f);
        m.volumePadBinding().set(0.25f);
        m.panPadBinding().set(c.x);
        m.volumePadBinding().set(c.y);
        EXPECT_EQ(m.pan().value(), c.pan) << c.x << "," << c.y;
        EXPECT_EQ(m.gain().value(), c.gain) << c.x << "," << c.y;
        EXPECT_EQ(engine.inputPan(), c.pan) << c.x << "," << c.y;
        EXPECT_EQ(engine.inputGain(), c.gain) << c.x << "," << c.y;
    }
}

// A hand-edited store may hold anything: what comes back is inside the pad's ranges, clamped
// before it is narrowed to a float, and the engine plays it.
TEST_F(Mixer, StoredLevelsComeBackInsideThePadsRanges) {
    struct Case {
        const char* name;
        std::optional<double> gain, pan;
        float gainAfter, panAfter;
    };
    for (const Case& c :
         {Case{"in range", 1.5, -0.25, 1.5f, -0.25f}, Case{"nothing stored", {}, 0.5, 0.5f, 0.5f},
          Case{"gain without pan", 0.75, {}, 0.75f, 0.0f}, Case{"too large for a float", 1e300, -1e300, 2.0f, -1.0f},
          Case{"past the ends", -3.0, 7.0, 0.0f, 1.0f}}) {
        defaults::MemorySettings store;
        if (c.gain) store.set(keys::kGain, *c.gain);
        if (c.pan) store.set(keys::kPan, *c.pan);
        MixerModel& m = make();
        m.volumePadBinding().set(0.25f);  // 0.5: what a store without gain leaves alone
        m.panPadBinding().set(0.75f);
        m.restoreLevels(store);
        EXPECT_EQ(m.gain().value(), c.gainAfter) << c.name;
        EXPECT_EQ(m.pan().value(), c.panAfter) << c.name;
        EXPECT_EQ(engine.inputGain(), c.gainAfter) << c.name;
        EXPECT_EQ(engine.inputPan(), c.panAfter) << c.name;
    }
}

// Gain and pan are the engine's values: a write past the ends or not a number shows as what the
// engine plays, and a mixer made over an engine shows and saves the engine's levels.
TEST_F(Mixer, TheLevelsAreTheEnginesOwn) {
    struct Case {
        float set;
        float gain, pan;
    };
    for (const Case c : {Case{5, 2, 1}, Case{-5, 0, -1}, Case{kNaN, 1, 0}, Case{-kInf, 1, 0}}) {
        MixerModel& m = make();
        m.gain().set(0.5f);
        m.pan().set(0.5f);
        m.gain().set(c.set);
        m.pan().set(c.set);
        EXPECT_EQ(engine.inputGain(), c.gain) << c.set;
        EXPECT_EQ(engine.inputPan(), c.pan) << c.set;
        EXPECT_EQ(m.gain().value(), c.gain) << c.set;
        EXPECT_EQ(m.pan().value(), c.pan) << c.set;
    }

    engine.setInputGain(0.25f);
    engine.setInputPan(-0.5f);
    MixerModel& m = make();
    EXPECT_EQ(m.volumePadBinding().get(), 0.125f);
    EXPECT_EQ(m.panPadBinding().get(), 0.25f);
    defaults::MemorySettings store;
    m.saveLevels([&](const char* key, const defaults::DefaultsValue& value) { store.set(key, value); });
    EXPECT_EQ(store.doubleForKey(keys::kGain), 0.25);
    EXPECT_EQ(store.doubleForKey(keys::kPan), -0.5);
}

TEST_F(Mixer, TheFXMixFaderPicksASideAndAWetAmountAndIgnoresWhatIsNotANumber) {
    struct Case {
        float set;
        float position, crossfade, wetDry;
    };
    for (const Case c : {Case{0.5f, 0.5f, 1, 0}, Case{0.25f, 0.25f, 1, 0.5f}, Case{0.75f, 0.75f, 0, 0.5f},
                         Case{0, 0, 1, 1}, Case{1, 1, 0, 1}, Case{1.7f, 1, 0, 1}, Case{-3, 0, 1, 1},
                         Case{kNaN, 0.25f, 1, 0.5f}, Case{kInf, 0.25f, 1, 0.5f}}) {
        MixerModel& m = make();
        m.fxMixBinding().set(0.25f);
        m.fxMixBinding().set(c.set);
        EXPECT_EQ(m.fxMix(), c.position) << c.set;
        EXPECT_EQ(m.fxMixBinding().get(), c.position) << c.set;
        EXPECT_EQ(engine.effectChain().crossfade(), c.crossfade) << c.set;
        EXPECT_EQ(engine.effectChain().wetDry(), c.wetDry) << c.set;
        EXPECT_EQ(m.fxMixTint(), c.position <= 0.5f ? TRPalette::purple : TRPalette::tealLight) << c.set;
    }
}

TEST_F(Mixer, SyncFXMixFoldsTheCrossfadeSideAndWetAmountIntoOneKnob) {
    struct Case {
        float crossfade, wetDry, fxMix;
    };
    MixerModel& m = make(true);
    for (const Case c :
         {Case{0.5f, 1.5f, 0.0f}, Case{0.0f, 0.25f, 0.625f}, Case{0.2f, 0.0f, 0.5f}, Case{0.8f, 0.0f, 0.5f},
          Case{0.3f, 0.4f, 0.7f}, Case{1.0f, -2.0f, 0.5f}, Case{0.0f, std::nanf(""), 0.5f}}) {
        fake->xf = c.crossfade;
        fake->wd = c.wetDry;
        m.syncFXMix();
        EXPECT_FLOAT_EQ(m.fxMix(), c.fxMix) << c.crossfade << " " << c.wetDry;
    }

    // Round trip on the engine's chain: the knob from (0.3, 0.4), moved to where it shows, and
    // read back.
    MixerModel& real = make();
    engine.effectChain().setMix(0.3f, engine.effectChain().wetDry());
    engine.effectChain().setMix(engine.effectChain().crossfade(), 0.4f);
    real.syncFXMix();
    EXPECT_FLOAT_EQ(real.fxMix(), 0.7f);
    real.fxMixBinding().set(real.fxMix());
    real.syncFXMix();
    EXPECT_FLOAT_EQ(real.fxMix(), 0.7f);
}

TEST_F(Mixer, PatchButtonsNameTheirLoadedEffectsAndOnlyAFailingPatchIsMarked) {
    MixerModel& m = make();
    for (const int patch : {0, 1}) {
        const MixerModel::PatchSummary s = m.patchSummary(patch);
        EXPECT_EQ(s.names, "+");
        EXPECT_TRUE(s.empty);
        EXPECT_FALSE(s.failing);
    }
    const auto effects = engine.effectChain().availableEffects();
    const auto named = [&](const char* name) {
        return *std::find_if(effects.begin(), effects.end(), [&](const auto& e) { return e.name == name; });
    };
    ASSERT_FALSE(engine.effectChain().loadV2(named("Delay"), 0, 48000));
    ASSERT_FALSE(engine.effectChain().loadV2(named("Reverb"), 1, 48000));
    ASSERT_FALSE(engine.effectChain().loadV2(named("Reverb"), 3, 48000));
    engine.effectChain().failCounts[2].store(1);  // an empty slot that failed still marks its patch

    const MixerModel::PatchSummary a = m.patchSummary(0), b = m.patchSummary(1);
    EXPECT_EQ(a.names, "Delay \xc2\xb7 Reverb");
    EXPECT_FALSE(a.empty);
    EXPECT_FALSE(a.failing);
    EXPECT_EQ(b.names, "Reverb");
    EXPECT_TRUE(b.failing);
    for (int slot = 0; slot < 4; ++slot) engine.effectChain().unload(slot);
}

// A restored chain whose plug-ins are still on their way (the catalogue not scanned yet) shows
// them in their patch by the names they were saved with, marked as loading; loaded effects beside
// them keep their plain names.
TEST_F(Mixer, PatchButtonsShowRestoredEffectsStillLoading) {
    MixerModel& m = make();
    units::ComponentManager& components = engine.effectChain().components();
    components.expectCatalogue();
    FXChainState state;
    state.slots = {{.slot = 1,
                    .componentID = "1635083896:11:12",
                    .name = "MDA Delay",
                    .bypass = false,
                    .auv3State = std::nullopt,
                    .v2Params = std::nullopt},
                   {.slot = 3,
                    .componentID = "1635083896:13:14",
                    .name = "",
                    .bypass = false,
                    .auv3State = std::nullopt,
                    .v2Params = std::nullopt}};
    m.chain().restore(state, 48000);
    const auto effects = engine.effectChain().availableEffects();
    const auto delay = std::find_if(effects.begin(), effects.end(), [](const auto& e) { return e.name == "Delay"; });
    ASSERT_NE(delay, effects.end());
    ASSERT_FALSE(engine.effectChain().loadV2(*delay, 0, 48000));

    const MixerModel::PatchSummary a = m.patchSummary(0), b = m.patchSummary(1);
    EXPECT_EQ(a.names, "Delay \xc2\xb7 MDA Delay\xe2\x80\xa6");
    EXPECT_TRUE(a.loading);
    EXPECT_FALSE(a.empty);
    EXPECT_EQ(b.names, "FX\xe2\x80\xa6");
    EXPECT_TRUE(b.loading);
    EXPECT_TRUE(b.empty);
    components.cancelExpectedCatalogue();
    engine.effectChain().unload(0);
}

}  // namespace
}  // namespace tavrel
