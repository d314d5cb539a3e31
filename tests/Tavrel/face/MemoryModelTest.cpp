// The memory on its own: a transport and a mixer (over a fake effect chain) on a stepped engine,
// the standard store and the App Group suite as real defaults files in a temporary root, and the
// library of takes there too. A launch is a fresh set of models; a relaunch also reopens the store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/FakeFaceFXChain.h"
#include "Tavrel/face/MemoryModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

FXSlotState slot(int64_t index, const std::string& id) {
    return {.slot = index, .componentID = id, .name = id, .bypass = false, .auv3State = std::nullopt, .v2Params = {}};
}

FXMacro macro(const std::string& label) { return {.label = label, .slot = 0, .key = "v2:1", .min = 0, .max = 1}; }

// The models one launch of the face builds around its memory.
struct Launch {
    TransportModel transport;
    testing::FakeChain* fx;
    MixerModel mixer;
    MemoryModel memory;

    Launch(AudioEngine& engine, defaults::Settings& store, defaults::Settings* suite, TavrelLibrary& library,
           std::unique_ptr<testing::FakeChain> chain = std::make_unique<testing::FakeChain>())
        : transport(engine),
          fx(chain.get()),
          mixer(engine, std::move(chain)),
          memory({.engine = &engine,
                  .settings = &store,
                  .appGroup = suite,
                  .library = &library,
                  .transport = &transport,
                  .mixer = &mixer}) {}
};

struct Memory : ::testing::Test {
    testing::TempRoot root;
    defaults::UserDefaults store{root.path / "defaults.json"};
    defaults::UserDefaults suite{root.path / "suite.json"};
    testing::EngineHarness h;
    AudioEngine& engine = h.engine;
    QuorVaneShared registry;
    TavrelLibrary library{store, registry, dispatch::mainQueue()};

    void TearDown() override { dispatch::mainQueue().discardAll(); }

    void giveLoop(int64_t frames) {
        EngineTestAccess::tape(engine).ensure(frames, 3);
        EngineTestAccess::setLoopFrames(engine, frames);
    }
    // Once the saves asked for so far have finished (they run in the background).
    bool takeOnDisk() {
        library.finishSaves();
        return library.currentWAVURL() && fs::is_regular_file(*library.currentWAVURL());
    }
};

// Saved by one launch, back at the next from the files: through the standard store with sharing
// off, and through the family's patch (which wins at launch) with it on.
TEST_F(Memory, WhatOneLaunchSavesTheNextRestoresFromTheFiles) {
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "sharing" : "no sharing");
        defaults::Settings* appGroup = sharing ? &suite : nullptr;
        library.startNewProject();
        const FXChainState saved{
            .bypassAll = true, .slots = {slot(0, "1:1:1"), slot(3, "3:3:3")}, .crossfade = 0.25f, .wetDry = 0.5f};
        {
            Launch first(engine, store, appGroup, library);
            first.transport.monitor().set(false);
            first.transport.reversed().set(true);
            first.transport.playing().set(false);
            first.mixer.gain().set(1.5f);
            first.mixer.pan().set(-0.25f);
            first.memory.setFXMacros(macro("x"), std::nullopt);
            first.fx->captured = saved;
            giveLoop(4800);
            first.memory.onScenePhase(ui::ScenePhase::background);
            ASSERT_TRUE(takeOnDisk());
        }

        // The engine as a fresh process has it; the store read anew from its file.
        EngineTestAccess::setLoopFrames(engine, 0);
        engine.setMonitorOn(true);
        engine.setReversed(false);
        engine.setPlaying(true);
        engine.setInputGain(1.0f);
        engine.setInputPan(0.0f);
        defaults::UserDefaults reopened{root.path / "defaults.json"};
        Launch next(engine, reopened, appGroup, library);
        ASSERT_TRUE(next.memory.restoreOnAppear());
        EXPECT_FALSE(next.memory.restoreOnAppear()) << "acts once";
        next.memory.beginTakeLoad();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (next.memory.takeLoading() && std::chrono::steady_clock::now() < end) {
            dispatch::mainQueue().waitForWork(0.02);
            dispatch::mainQueue().pump();
            next.memory.followTakeLoad();
        }

        h.run(256);  // the render takes the imported take's length
        EXPECT_EQ(engine.loopFrames(), 4800);
        EXPECT_FALSE(next.transport.monitor().value() || engine.monitorOn());
        EXPECT_TRUE(next.transport.reversed().value() && engine.reversed());
        EXPECT_FALSE(next.transport.playing().value() || engine.playing());
        EXPECT_FLOAT_EQ(engine.inputGain(), 1.5f);
        EXPECT_FLOAT_EQ(engine.inputPan(), -0.25f);
        EXPECT_EQ(sharing ? next.fx->applies : next.fx->restores, std::vector<FXChainState>{saved});
        EXPECT_TRUE((sharing ? next.fx->restores : next.fx->applies).empty());
        EXPECT_FALSE(next.mixer.fxEnabled());
        EXPECT_FLOAT_EQ(next.mixer.fxMix(), 0.75f);  // side B, half wet
        EXPECT_EQ(next.memory.fxMacroX(), macro("x"));
        EXPECT_EQ(next.memory.fxMacroY(), std::nullopt);
    }
}

// The tick's two steps: recording (or DROP) marks the loop changed, and the take is saved at the
// next 60th tick at which nothing records into it.
TEST_F(Memory, TheAutosaveWaitsForTheBoundaryAfterRecordingEnds) {
    library.startNewProject();
    Launch f(engine, store, nullptr, library);
    const auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            f.memory.markDirtyWhileRecording();
            f.memory.autosaveTick();
        }
    };
    giveLoop(4800);
    tick(30);
    EXPECT_FALSE(f.memory.loopDirty()) << "playing alone changes nothing";

    f.transport.layering().set(true);
    tick(30);  // the first boundary, while recording
    EXPECT_TRUE(f.memory.loopDirty());
    EXPECT_FALSE(takeOnDisk());

    f.transport.layering().set(false);
    tick(59);
    EXPECT_FALSE(takeOnDisk());
    tick(1);
    EXPECT_TRUE(takeOnDisk());
    EXPECT_FALSE(f.memory.loopDirty());
}

// Leaving the front saves; coming back adopts a newer family patch, but never before the face's
// own state is back.
TEST_F(Memory, LeavingTheFrontSavesAndComingBackAdoptsANewerPatchOnceRestored) {
    library.startNewProject();
    Launch f(engine, store, &suite, library);
    f.fx->captured = {.bypassAll = false, .slots = {slot(1, "1:1:1")}, .crossfade = 0.5f, .wetDry = 1.0f};
    f.transport.reversed().set(true);
    giveLoop(4800);  // never saved: no dirty mark needed
    f.memory.onScenePhase(ui::ScenePhase::inactive);
    EXPECT_TRUE(takeOnDisk());
    EXPECT_FALSE(f.memory.loopDirty());
    EXPECT_TRUE(store.boolForKey(keys::kReversed));
    const auto chainData = store.dataForKey(keys::kFXChainState);
    ASSERT_TRUE(chainData);
    EXPECT_EQ(decodeFXChainState(std::string_view(reinterpret_cast<const char*>(chainData->data()), chainData->size())),
              f.fx->captured);
    ASSERT_TRUE(SharedFXPatch::load(&suite));
    EXPECT_EQ(SharedFXPatch::load(&suite)->chain, f.fx->captured);

    const FXChainState sibling{.bypassAll = false, .slots = {slot(2, "2:2:2")}, .crossfade = 0.0f, .wetDry = 0.5f};
    ASSERT_TRUE(SharedFXPatch::publish(&suite, sibling, std::nullopt, macro("y"), "sibling",
                                       f.memory.lastPatchStamp() + std::chrono::seconds(5)));
    f.memory.onScenePhase(ui::ScenePhase::active);
    EXPECT_TRUE(f.fx->applies.empty()) << "not restored yet";
    f.memory.markRestored();
    f.memory.onScenePhase(ui::ScenePhase::active);
    EXPECT_EQ(f.fx->applies, std::vector<FXChainState>{sibling});
    EXPECT_EQ(f.memory.fxMacroY(), macro("y"));
}

}  // namespace
}  // namespace tavrel
