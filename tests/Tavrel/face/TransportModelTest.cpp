// The transport's switches on their own over a stepped engine: which reach the engine and when,
// the tick's step, and the switches' memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tavrel/engine/EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/TransportModel.h"
#include "platform/defaults/Settings.h"

namespace tavrel {
namespace {

TEST(Transport, SetReachesTheEngineAndTheTickOnlyTheFace) {
    testing::EngineHarness h;
    TransportModel t(h.engine);
    t.playing().set(false);
    t.reversed().set(true);
    t.layering().set(true);
    EXPECT_FALSE(h.engine.playing());
    EXPECT_TRUE(h.engine.reversed());
    EXPECT_TRUE(h.engine.layering());
    EXPECT_TRUE(t.layering().value()) << "a press shows at once";

    EngineReadout stale = h.engine.readout();
    stale.layering = false;
    t.followRecording(stale);
    EXPECT_FALSE(t.layering().value());
    EXPECT_FALSE(h.engine.playing()) << "a mirror never writes back";
    EXPECT_TRUE(h.engine.layering());

    // MONITOR reaches the engine only through the face's change handler, a frame later.
    h.engine.setMonitorOn(true);
    t.monitor().set(false);
    EXPECT_TRUE(h.engine.monitorOn());
}

TEST(Transport, TheTickStepMirrorsRecordingAndBlinksOnlyWhileArmed) {
    testing::EngineHarness h;
    TransportModel t(h.engine);
    EngineReadout r = h.engine.readout();
    r.layering = true;
    r.recordArmed = true;
    for (int i = 0; i < 9; ++i) t.followRecording(r);
    EXPECT_TRUE(t.layering().value()) << "the engine's take began";
    EXPECT_FALSE(h.engine.layering()) << "and the mirror left the engine alone";
    EXPECT_FALSE(t.armBlink());
    t.followRecording(r);
    EXPECT_TRUE(t.armBlink()) << "every tenth tick";
    r.recordArmed = false;
    r.layering = false;
    t.followRecording(r);
    EXPECT_FALSE(t.armBlink());
    EXPECT_EQ(t.blinkTick(), 0);
    EXPECT_FALSE(t.layering().value());
}

// A face made over an engine another face left stopped and reversed shows and saves what the
// engine plays, not a value of its own.
TEST(Transport, PlayAndDirectionAreTheEnginesOwn) {
    testing::EngineHarness h;
    h.engine.setPlaying(false);
    h.engine.setReversed(true);
    TransportModel t(h.engine);
    EXPECT_FALSE(t.playing().value());
    EXPECT_TRUE(t.reversed().value());
    EXPECT_FALSE(t.directionLit(true)) << "paused: no direction lit";
    int saved = 0;
    t.save([&](const char* key, const defaults::DefaultsValue& value) {
        if (key == std::string(keys::kPlaying)) saved += value == defaults::DefaultsValue(false);
        if (key == std::string(keys::kReversed)) saved += value == defaults::DefaultsValue(true);
    });
    EXPECT_EQ(saved, 2) << "play and direction saved as the engine has them";
}

// The seam flips the engine's layering and clears its armed bit in one write. The face shows
// both as one tick read them, so the record button's blink and the red playhead never meet.
TEST(Transport, ASeamShowsOnlyWithTheTickThatReadIt) {
    testing::EngineHarness h;
    EngineTestAccess::tape(h.engine).ensure(480, 3);
    EngineTestAccess::setLoopFrames(h.engine, 480);
    TransportModel t(h.engine);
    h.engine.requestArm(true);
    t.followRecording(h.engine.readout());
    h.run(960);
    ASSERT_TRUE(h.engine.layering() && !h.engine.recordArmed()) << "the seam passed";
    EXPECT_TRUE(t.armed());
    EXPECT_FALSE(t.layering().value()) << "not read live";
    t.followRecording(h.engine.readout());
    EXPECT_FALSE(t.armed());
    EXPECT_TRUE(t.layering().value());
}

TEST(Transport, TheEnginesOwnStateIsWhatTheLastTickRead) {
    testing::EngineHarness h;
    TransportModel t(h.engine);
    h.engine.requestArm(true);
    h.engine.setPunching(true);
    EXPECT_FALSE(t.armed() || t.recording()) << "not before a tick reads it";
    t.followRecording(h.engine.readout());
    EXPECT_TRUE(t.armed());
    EXPECT_TRUE(t.recording());
    EXPECT_FALSE(t.layering().value()) << "punching is not the record switch";

    h.engine.cancelArm();
    h.engine.setPunching(false);
    EXPECT_TRUE(t.armed() && t.recording()) << "held until the next tick";
    t.followRecording(h.engine.readout());
    EXPECT_FALSE(t.armed() || t.recording());
}

TEST(Transport, SavedSwitchesComeBackAndAnAbsentKeyKeepsTheFacesValue) {
    testing::EngineHarness h;
    defaults::MemorySettings store;
    TransportModel first(h.engine);
    first.monitor().set(false);
    first.reversed().set(true);
    std::vector<std::string> written;
    first.save([&](const char* key, defaults::DefaultsValue value) {
        written.emplace_back(key);
        if (key != std::string(keys::kPlaying)) store.set(key, std::move(value));  // as if never stored
    });
    EXPECT_EQ(written, (std::vector<std::string>{keys::kMonitor, keys::kOverdubMode, keys::kPlaying, keys::kReversed}));

    h.engine.setMonitorOn(true);
    h.engine.setReversed(false);
    h.engine.setPlaying(false);
    TransportModel next(h.engine);
    next.restore(store);
    EXPECT_FALSE(next.monitor().value());
    EXPECT_TRUE(next.reversed().value());
    EXPECT_TRUE(next.playing().value()) << "absent: the face's own value";
    EXPECT_FALSE(h.engine.monitorOn());
    EXPECT_TRUE(h.engine.reversed());
    EXPECT_TRUE(h.engine.playing()) << "the face's value reaches the engine too";
}

}  // namespace
}  // namespace tavrel
