/*
 * Drives a MainQueue by hand against a ManualClock that starts at 100.0, so deadlines are exact
 * numbers rather than real waits. Blocks are posted, the clock is moved, and pump, runDue or
 * advanceAndPump run what is due on the calling thread and return how many ran. Further tests post
 * from other threads, block in waitForWork, and swap the clock of the process-wide queue.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tavrel::dispatch;

namespace {

struct MainQueueTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
    MainQueue queue{clock};
    std::string trace;
};

}  // namespace

TEST_F(MainQueueTest, PostedBlocksRunInOrderAndDelayedOnesWhenTheClockReachesThem) {
    queue.post([&] { trace += "a"; });
    queue.postAfter(0.5, [&] { trace += "late"; });
    queue.postAfter(0.25, [&] { trace += "soon"; });
    queue.postAfter(0.25, [&] { trace += "soon2"; });
    queue.post([&] { trace += "b"; });

    // Undelayed blocks are due at once, so the next deadline is the current time, 100.0, and not
    // 100.25.
    EXPECT_EQ(queue.nextDeadline(), 100.0);
    EXPECT_EQ(queue.pump(), 2);
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(queue.nextDeadline(), 100.25);

    // 100.125 is short of the 100.25 deadline; the second 0.125 lands on it exactly, and the two
    // blocks sharing it run in posting order.
    clock->advance(0.125);
    EXPECT_EQ(queue.runDue(), 0);
    EXPECT_EQ(queue.advanceAndPump(0.125), 2);
    EXPECT_EQ(trace, "absoonsoon2");
    EXPECT_EQ(queue.advanceAndPump(1.0), 1);
    EXPECT_EQ(trace, "absoonsoon2late");
    EXPECT_EQ(queue.nextDeadline(), std::nullopt);
}

TEST_F(MainQueueTest, ABlockPostedWhileRunningWaitsForTheNextRun) {
    queue.post([&] {
        trace += "outer";
        queue.post([&] { trace += "inner"; });
    });
    // The inner block is already queued when this returns, yet the count is 1: a run leaves out
    // blocks posted during it, so a block that reposts itself cannot trap the caller.
    EXPECT_EQ(queue.runDue(), 1);
    EXPECT_EQ(trace, "outer");
    EXPECT_EQ(queue.runDue(), 1);
    EXPECT_EQ(trace, "outerinner");
}

TEST_F(MainQueueTest, AdvanceAndPumpStopsAtEveryDeadlineSoChainedRetriesSeeTheirOwnTimes) {
    // A start retried after 0.25, 0.5 and 0.75 s, each retry scheduling the next.
    std::vector<double> firedAt;
    std::function<void(int)> retry = [&](int n) {
        firedAt.push_back(clock->now());
        // Delays add up from the time each retry sees: 100 + 0.25 = 100.25, + 0.5 = 100.75, + 0.75
        // = 101.5. Jumping straight to 110 would stamp later retries with the wrong time. These
        // values are exact in binary, so comparing doubles with == holds.
        if (n < 3) queue.postAfter(0.25 * (n + 1), [&retry, n] { retry(n + 1); });
    };
    queue.postAfter(0.0, [&] { retry(0); });
    queue.advanceAndPump(10.0);
    EXPECT_EQ(firedAt, (std::vector<double>{100.0, 100.25, 100.75, 101.5}));
    EXPECT_EQ(clock->now(), 110.0);
}

TEST_F(MainQueueTest, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
    constexpr int threads = 4, perThread = 500;
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            // The posted blocks run later, inside pump on the test thread, so seen needs no lock.
            for (int i = 0; i < perThread; ++i) queue.post([&seen, t, i] { seen[t].push_back(i); });
        });
    for (auto& p : posters) p.join();
    EXPECT_EQ(queue.pump(), threads * perThread);
    for (auto& s : seen) {
        ASSERT_EQ(s.size(), std::size_t(perThread));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
}

TEST_F(MainQueueTest, WaitForWorkWakesWhenAnotherThreadPostsAndCallsTheWakeHandler) {
    std::atomic<int> wakes{0};
    queue.setWakeHandler([&] { ++wakes; });
    std::thread poster([&] { queue.post([&] { trace += "x"; }); });
    EXPECT_TRUE(queue.waitForWork(30.0));
    // Joining first ensures post has returned, so the wake count read next is settled.
    poster.join();
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(queue.pump(), 1);
    EXPECT_FALSE(queue.waitForWork(0.0));
}

TEST_F(MainQueueTest, WaitForWorkReturnsWhenAManualClockReachesADeadline) {
    queue.postAfter(5.0, [] {});
    // The advance may land before or during the wait; the result must be true either way.
    std::thread advancer([&] { clock->advance(5.0); });
    EXPECT_TRUE(queue.waitForWork(30.0));
    advancer.join();
}

TEST(MainQueueGlobal, SetClockPutsTheProcessQueueOnAManualClockAndDropsOldBlocks) {
    auto clock = std::make_shared<ManualClock>();
    bool stale = false, fresh = false;
    mainQueue().postAfter(0.5, [&] { stale = true; });
    mainQueue().setClock(clock);
    mainQueue().postAfter(0.5, [&] { fresh = true; });
    mainQueue().advanceAndPump(0.5);
    EXPECT_FALSE(stale);
    EXPECT_TRUE(fresh);
    // The process queue outlives this test, so the system clock is put back for later users.
    mainQueue().setClock(systemClock());
}
