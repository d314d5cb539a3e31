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

// NaN compares false with any bound, so a clamp built from comparisons alone can let it through;
// the control table below tests it apart from values out of range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each case queues its requests before a single pass, which takes them all, so their order shows
// in the loop and playhead it leaves. Seeks to 0.25 and then 0.75 of 10000 frames end at 7500;
// taken the other way round they would end at 2500.
TEST(EngineRequests, TakenInTheOrderMadeAndOnlyOnce) {
    // Stopped, so only the requests move the playhead. A first take of 6000 frames is running
    // when `loop` is 0 (longer than the 4800-frame minimum, so a mark closes it).
    struct Case {
        const char* name;
        int64_t loop;
        std::function<void(AudioEngine&)> requests;
        // A seek past the end lands on the last frame, so 5000 in a loop of 3000 gives 2999; a
        // cleared loop leaves both values at 0.
        int64_t loopAfter, playheadAfter;
    } cases[] = {
        {"the later of two seeks wins", 10000,
         [](AudioEngine& e) {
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
        {"a seek after a loaded loop lands in it", 10000,
         [](AudioEngine& e) {
             EngineTestAccess::requestLoadedLoop(e, 3000);
             EngineTestAccess::requestSeekFrame(e, 5000);
         },
         3000, 2999},
        {"a mark closes the take, a clear after it drops the loop", 0,
         [](AudioEngine& e) {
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
             e.requestMark();
             e.requestMark();
         },
         6000, 0},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.engine.setPlaying(false);
        // The last argument is the length of the running first take, given only when there is no
        // closed loop.
        EngineTestAccess::setLoop(h.engine, c.loop, c.loop == 0 ? 6000 : 0);
        c.requests(h.engine);
        h.pass(64);
        EXPECT_EQ(h.engine.loopFrames(), c.loopAfter) << c.name;
        EXPECT_EQ(h.engine.playhead(), c.playheadAfter) << c.name;
        EXPECT_EQ(h.engine.pendingRequests(), 0u) << c.name;

        // A request taken once is not taken again: a moved playhead stays where it was moved.
        EngineTestAccess::setPlayhead(h.engine, c.loopAfter > 1 ? 1 : 0);
        // If the two seeks were taken again here, the playhead would jump back to 7500 instead of
        // staying at 1.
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
    h.engine.seek(0.5);
    h.engine.requestClear();
    // During an import a pass leaves the queue as it is: the two requests are neither applied nor
    // dropped, and both still count as pending.
    h.pass(64);
    EXPECT_EQ(h.engine.loopFrames(), 10000) << "the import's passes leave the loop alone";
    EXPECT_EQ(h.engine.pendingRequests(), 2u);

    EngineTestAccess::setImporting(h.engine, false);
    // The first pass after the import takes both in order, the seek and then the clear, which
    // leaves no loop.
    h.pass(64);
    EXPECT_EQ(h.engine.loopFrames(), 0);
    EXPECT_EQ(h.engine.pendingRequests(), 0u);
}

// With no pass running (audio stopped) the ring fills; what does not fit is dropped and counted,
// and the pass that comes takes what did fit, oldest first.
TEST(EngineRequests, AFullQueueDropsTheNewestAndCountsThem) {
    EngineHarness h;
    h.engine.setPlaying(false);
    // The loop has to be longer than the ring's capacity, or late seeks would be held at its last
    // frame and the playhead would no longer tell which one was taken last.
    EngineTestAccess::setLoop(h.engine, 100000, 0);
    const int64_t capacity = static_cast<int64_t>(AudioEngine::requestCapacity);
    // The frame doubles as a sequence number: seeks 1 to capacity fit, and the three after them
    // are dropped.
    for (int64_t i = 1; i <= capacity + 3; ++i) EngineTestAccess::requestSeekFrame(h.engine, i);
    EXPECT_EQ(h.engine.pendingRequests(), AudioEngine::requestCapacity);
    EXPECT_EQ(h.engine.droppedRequests(), 3u);

    // Looks into the ring without taking anything, so the pass below still finds every request.
    const std::vector<EngineRequest> pending = EngineTestAccess::pendingRequests(h.engine);
    ASSERT_EQ(pending.size(), AudioEngine::requestCapacity);
    EXPECT_EQ(pending.front().frame, 1);
    EXPECT_EQ(pending.back().frame, capacity);

    h.pass(16);
    // Had the ring dropped its oldest entries instead, the playhead would end at capacity + 3.
    EXPECT_EQ(h.engine.playhead(), capacity) << "the last seek that fitted";
    EXPECT_EQ(h.engine.pendingRequests(), 0u);
}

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
    // The table deals in float so that one Case fits all controls; the frame counts used are small
    // whole numbers, which survive the casts exactly.
    auto frames = [&](float v) { engine.setPreferredBufferFrames(static_cast<int>(v)); };
    auto framesNow = [&] { return static_cast<float>(engine.preferredBufferFrames()); };
    // setMix sets both values at once, so this setter and the one for wet each hold the other
    // value at a valid constant.
    auto crossfade = [&](float v) { fx.setMix(v, 1.0f); };
    auto crossfadeNow = [&] { return fx.crossfade(); };
    auto wet = [&](float v) { fx.setMix(0.5f, v); };
    auto wetNow = [&] { return fx.wetDry(); };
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
    // One engine serves the whole table and keeps its values from row to row. The NaN rows for pan
    // and crossfade follow rows that left -1 and 0, so their 0 and 0.5 show that NaN sets the
    // neutral value and is not merely ignored.
    for (const Case& c : cases) {
        c.set(c.in);
        // Compared exactly: a value in range must come back unchanged, and one outside must land
        // on the bound itself.
        EXPECT_EQ(c.get(), c.out) << c.name;
    }
}

}  // namespace
}  // namespace tavrel
