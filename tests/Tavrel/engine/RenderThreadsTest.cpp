// A render thread runs passes while the main thread writes requests and a grow thread ensures
// chunks; run under ThreadSanitizer in CI to prove the shared fields are race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"

namespace tavrel {
namespace {

TEST(RenderThreads, PassesRequestsAndGrowthRunConcurrently) {
    testing::EngineHarness h;
    h.input.source = [](int64_t t) {
        const float s = 0.5f * std::sin(static_cast<float>(t) * 0.01f);
        return std::make_pair(s, s);
    };
    std::atomic<bool> done{false};

    std::thread render([&] {
        for (int i = 0; i < 3000; ++i) h.pass(256);
        done = true;
    });
    std::thread grow([&] {
        while (!done) {
            EngineTestAccess::tape(h.engine).ensure(h.engine.playhead(), 3);
            std::this_thread::yield();
        }
    });

    int step = 0;
    while (!done) {
        switch (step++ % 9) {
            case 0: h.engine.setLayering(true); break;
            case 1: h.engine.requestMark(); break;
            case 2: h.engine.requestArm(false); break;
            case 3: h.engine.setReversed(!h.engine.reversed()); break;
            case 4: EngineTestAccess::requestSeekFrame(h.engine, 1000); break;
            case 5: h.engine.setPunching(step % 3 == 0); break;
            case 6: h.engine.setInputPan(0.3f); break;
            case 7:
                if (step % 40 == 7) h.engine.requestClear();
                break;
            case 8: h.engine.stopLayering(); break;  // Stop: the arm stays for its seam
        }
        (void)h.engine.readout().peakOutL;
        (void)h.engine.lapCount();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    render.join();
    grow.join();

    EXPECT_EQ(h.engine.renderPasses(), 3000u);
    EXPECT_TRUE(std::isfinite(h.engine.readout().peakOutL));
    EXPECT_LE(h.engine.loopFrames(), h.engine.tape().capacity());
    h.pass(1);
    EXPECT_EQ(h.engine.pendingRequests(), 0u) << "every request made reached a pass";
}

// Clears and loaded loops made while passes run: whichever pass takes them, the loop ends as the
// last one asked. A clear taken after the loaded loop that followed it would end with no loop.
TEST(RenderThreads, TheLastOfAClearAndALoadedLoopWins) {
    testing::EngineHarness h;
    h.engine.setPlaying(false);
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load()) h.pass(64);
    });
    for (int round = 0; round < 2000; ++round) {
        h.engine.requestClear();
        if (round % 3 != 2) EngineTestAccess::requestLoadedLoop(h.engine, 1000 + round);
        if (round % 5 == 0) std::this_thread::yield();
    }
    done = true;
    render.join();
    h.pass(64);
    EXPECT_EQ(h.engine.loopFrames(), 2999) << "the last round cleared, then loaded 2999 frames";
    EXPECT_EQ(h.engine.pendingRequests(), 0u);
}

// A loop of 1000 frames played in passes of 256: after k passes the frames played, laps × 1000
// + playhead, are k × 256. A readout that took the lap count of one pass and the playhead of
// another breaks that sum.
TEST(RenderThreads, TheReadoutIsOnePassWhileTheRenderRuns) {
    constexpr int64_t kLoop = 1000;
    constexpr uint32_t kBlock = 256;
    testing::EngineHarness h;
    EngineTestAccess::setLoop(h.engine, kLoop, 0);
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < 4000; ++i) h.pass(kBlock);
        done = true;
    });

    int64_t reads = 0, lastLap = 0, torn = 0;
    while (!done) {
        const EngineReadout r = h.engine.readout();
        if ((r.lapCount * kLoop + r.playhead) % kBlock != 0 || r.playhead >= kLoop || r.lapCount < lastLap) ++torn;
        lastLap = r.lapCount;
        ++reads;
    }
    render.join();

    EXPECT_EQ(torn, 0) << "of " << reads << " readouts";
    const EngineReadout last = h.engine.readout();
    EXPECT_EQ(last.lapCount * kLoop + last.playhead, 4000 * int64_t{kBlock});
}

}  // namespace
}  // namespace tavrel
