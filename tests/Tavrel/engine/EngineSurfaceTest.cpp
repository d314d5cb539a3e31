// The engine's surface: controls clamp what they are given, and one-shot requests reach the
// render in the order they were made, each taken by exactly one pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"

namespace tavrel {
namespace {

using testing::EngineHarness;
using Kind = EngineRequest::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each case queues its requests before a single pass, so that pass must work through all of them
// in order. A second pass then shows that nothing was left behind.
TEST(EngineRequests, TakenInTheOrderMadeAndOnlyOnce) {
    // Stopped, so only the requests move the playhead. A first take of 6000 frames is running
    // when `loop` is 0 (longer than the 4800-frame minimum, so a mark closes it).
    struct Case {
        const char* name;
        // Loop length in frames before the requests; 0 stands for the open first take.
        int64_t loop;
        std::function<void(AudioEngine&)> requests;
        int64_t loopAfter, playheadAfter;
    } cases[] = {
        {"the later of two seeks wins", 10000,
         [](AudioEngine& e) {
             // Seeks are fractions of the loop: 0.75 of 10000 frames is 7500, and the earlier 2500
             // must leave no trace.
             e.seek(0.25);
             e.seek(0.75);
         },
         10000, 7500},
        {"a seek before a clear is lost with the loop", 10000,
         [](AudioEngine& e) {
             e.seek(0.5);
             e.requestClear();
         },
         0, 0},
        {"a clear before a loaded loop leaves the loaded loop", 10000,
         [](AudioEngine& e) {
             // The clear applies to the old loop of 10000 frames only. In the opposite order, in
             // the next case, the loaded loop goes too.
             e.requestClear();
             EngineTestAccess::requestLoadedLoop(e, 3000);
         },
         3000, 0},
        {"a loaded loop before a clear is cleared", 10000,
         [](AudioEngine& e) {
             EngineTestAccess::requestLoadedLoop(e, 3000);
             e.requestClear();
         },
         0, 0},
        {"a seek before a loaded loop does not move it", 10000,
         [](AudioEngine& e) {
             // Frame 2000 would also fit in the loaded loop of 3000, so a playhead of 0 shows that
             // loading starts from the top.
             EngineTestAccess::requestSeekFrame(e, 2000);
             EngineTestAccess::requestLoadedLoop(e, 3000);
         },
         3000, 0},
        {"a seek after a loaded loop lands in it", 10000,
         [](AudioEngine& e) {
             // Frame 5000 lies beyond the loaded loop and is held to its last frame, 2999.
             EngineTestAccess::requestLoadedLoop(e, 3000);
             EngineTestAccess::requestSeekFrame(e, 5000);
         },
         3000, 2999},
        {"a mark closes the take, a clear after it drops the loop", 0,
         [](AudioEngine& e) {
             // The mark turns the take into a loop of 6000 frames first, and the clear then has a
             // loop to drop.
             e.requestMark();
             e.requestClear();
         },
         0, 0},
        {"a mark after a clear finds no take", 0,
         [](AudioEngine& e) {
             e.requestClear();
             e.requestMark();
         },
         0, 0},
        {"two marks close the take once", 0,
         [](AudioEngine& e) {
             // The first mark closes the take at 6000 frames. The second finds none open and must
             // change neither the length nor the playhead.
             e.requestMark();
             e.requestMark();
         },
         6000, 0},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.engine.setPlaying(false);
        // With no loop, 6000 is how far the running first take has come; with one, the playhead
        // starts at 0.
        EngineTestAccess::setLoop(h.engine, c.loop, c.loop == 0 ? 6000 : 0);
        c.requests(h.engine);
        h.pass(64);
        EXPECT_EQ(h.engine.loopFrames(), c.loopAfter) << c.name;
        EXPECT_EQ(h.engine.playhead(), c.playheadAfter) << c.name;
        EXPECT_EQ(h.engine.pendingRequests(), 0u) << c.name;

        // A request taken once is not taken again: a moved playhead stays where it was moved.
        EngineTestAccess::setPlayhead(h.engine, c.loopAfter > 1 ? 1 : 0);
        // If the seek to 7500 were still pending, this pass would move the playhead away from 1.
        h.pass(64);
        EXPECT_EQ(h.engine.playhead(), c.loopAfter > 1 ? 1 : 0) << c.name << ": the next pass";
        EXPECT_EQ(h.engine.loopFrames(), c.loopAfter) << c.name << ": the next pass";
    }
}

TEST(EngineRequests, WaitWhileAnImportHoldsTheTapeAndArriveAfter) {
    EngineHarness h;
    h.engine.setPlaying(false);
    EngineTestAccess::setLoop(h.engine, 10000, 0);
    EngineTestAccess::setImporting(h.engine, true);
    // Marks and clears made during an import stay queued. The clear would drop whatever loop the
    // mark made, so it replaces the mark and one request is left.
    h.engine.requestMark();
    h.engine.requestClear();
    h.pass(64);
    EXPECT_EQ(h.engine.loopFrames(), 10000) << "the import's passes leave the loop alone";
    EXPECT_EQ(h.engine.pendingRequests(), 1u) << "the clear made the mark moot";

    EngineTestAccess::setImporting(h.engine, false);
    // The first pass after the import takes the clear that waited.
    h.pass(64);
    EXPECT_EQ(h.engine.loopFrames(), 0);
    EXPECT_EQ(h.engine.pendingRequests(), 0u);
}

// With no pass running (the audio server gone) the user scrubs a loop and presses CLEAR: when
// audio returns the loop is gone and stays gone, and the last of many seeks is the one taken.
TEST(EngineRequests, NoneIsLostWhileNoPassRuns) {
    constexpr int64_t kLoop = 100000;
    EngineHarness h;
    // With monitoring off, what the passes put out can come only from the tape.
    h.engine.setMonitorOn(false);
    LoopBuffer& tape = EngineTestAccess::tape(h.engine);
    // The tape is filled with 0.5, so any old frame still played after the clear would show as a
    // sample other than zero.
    for (int64_t i = 0; i < kLoop; ++i)
        if (float* s = tape.frameAt(i)) s[0] = s[1] = 0.5f;
    EngineTestAccess::setLoop(h.engine, kLoop, 0);
    EngineTestAccess::setAlive(h.engine, false);

    // The fractions run from 0 to 0.996 again and again. Each seek has to replace the one before
    // it, however many are made while no pass takes them.
    for (int i = 1; i <= 5000; ++i) h.engine.seek(static_cast<double>(i % 997) / 1000.0);
    h.engine.seek(0.25);
    EXPECT_EQ(EngineTestAccess::pendingSeek(h.engine), kLoop / 4) << "the last seek";
    // Stopped, so the pass takes the seek without moving on from it, and the playhead can be
    // compared exactly with frame 25000.
    h.engine.setPlaying(false);
    EngineTestAccess::setAlive(h.engine, true);
    h.pass(64);
    EXPECT_EQ(h.engine.playhead(), kLoop / 4);
    EXPECT_EQ(h.engine.loopFrames(), kLoop);

    EngineTestAccess::setAlive(h.engine, false);
    for (int i = 1; i <= 5000; ++i) h.engine.seek(static_cast<double>(i % 997) / 1000.0);
    // The clear also throws away the seek still pending from the loop above, which is why one
    // request is left below and not two.
    h.engine.requestClear();
    EXPECT_EQ(h.engine.loopFrames(), 0) << "shown at once while no pass runs";
    // The loop already reads as 0 frames, so this seek is dropped when it is made instead of being
    // queued behind the clear.
    h.engine.seek(0.5);  // no loop to seek in
    EXPECT_EQ(EngineTestAccess::pendingRequests(h.engine).size(), 1u);
    EXPECT_TRUE(EngineTestAccess::hasPending(h.engine, Kind::clear));

    h.engine.setPlaying(true);
    EngineTestAccess::setAlive(h.engine, true);
    // Playing is on again, so a loop that came back would be heard. Sixteen passes cover 4096
    // frames, the first of them taking the clear.
    for (int pass = 0; pass < 16; ++pass) {
        h.pass(256);
        for (size_t i = 0; i < h.outL.size(); ++i) ASSERT_EQ(h.outL[i], 0.0f) << "the old tape is heard, pass " << pass;
    }
    EXPECT_EQ(h.engine.loopFrames(), 0) << "the cleared loop does not come back";
    EXPECT_EQ(h.engine.pendingRequests(), 0u);
}

// No pass runs here: each setter clamps when it is called, and its getter shows the result at
// once. NaN has to be caught separately, since a plain comparison with the limits lets it through.
TEST(EngineControls, SettersClampToTheirRanges) {
    AudioEngine engine(1.0, PlatformServices::system());
    InputFXChain& fx = engine.effectChain();
    struct Case {
        std::string name;
        std::function<void(float)> set;
        std::function<float()> get;
        float in, out;
    };
    auto gain = [&](float v) { engine.setInputGain(v); };
    auto gainNow = [&] { return engine.inputGain(); };
    auto pan = [&](float v) { engine.setInputPan(v); };
    auto panNow = [&] { return engine.inputPan(); };
    // The table holds floats, so the frame count is cast both ways. It gets no NaN case, as
    // converting NaN to int is undefined.
    auto frames = [&](float v) { engine.setPreferredBufferFrames(static_cast<int>(v)); };
    auto framesNow = [&] { return static_cast<float>(engine.preferredBufferFrames()); };
    // setMix takes the crossfade and the wet amount together, so each of the two setters holds the
    // other value at a fixed one in range.
    auto crossfade = [&](float v) { fx.setMix(v, 1.0f); };
    auto crossfadeNow = [&] { return fx.crossfade(); };
    auto wet = [&](float v) { fx.setMix(0.5f, v); };
    auto wetNow = [&] { return fx.wetDry(); };
    // Crossfade runs from 0 at B to 1 at A, so its even value is 0.5.
    const Case cases[] = {
        {"gain in range", gain, gainNow, 1.5f, 1.5f},
        {"gain above 2", gain, gainNow, 2.5f, 2.0f},
        {"gain below 0", gain, gainNow, -1.0f, 0.0f},
        {"gain NaN is silence", gain, gainNow, kNaN, 0.0f},
        {"gain infinite is silence", gain, gainNow, kInf, 0.0f},
        {"pan in range", pan, panNow, -0.3f, -0.3f},
        {"pan past right", pan, panNow, 1.5f, 1.0f},
        {"pan past left", pan, panNow, -3.0f, -1.0f},
        {"pan NaN is centre", pan, panNow, kNaN, 0.0f},
        {"buffer below the minimum", frames, framesNow, 16, 32},
        {"buffer at the minimum", frames, framesNow, 32, 32},
        {"buffer in range", frames, framesNow, 512, 512},
        {"crossfade past A", crossfade, crossfadeNow, 1.5f, 1.0f},
        {"crossfade past B", crossfade, crossfadeNow, -0.5f, 0.0f},
        {"crossfade NaN is even", crossfade, crossfadeNow, kNaN, 0.5f},
        {"wet above 1", wet, wetNow, 2.0f, 1.0f},
        {"wet NaN is fully wet", wet, wetNow, kNaN, 1.0f},
    };
    for (const Case& c : cases) {
        c.set(c.in);
        // An exact comparison is right here: a value in range must come back unchanged, and a
        // clamped one must be the limit itself.
        EXPECT_EQ(c.get(), c.out) << c.name;
    }
}

}  // namespace
}  // namespace tavrel
