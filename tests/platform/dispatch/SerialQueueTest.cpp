/*
 * Exercises a SerialQueue, which runs submitted blocks one after another on its own thread. Tests
 * submit with async, sync or asyncAfter, then use a closing sync, a future or the queue's
 * destruction to know the work is finished before reading results. A ManualClock is used where
 * delayed blocks must become due, or stay pending, at a chosen moment.
 */
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel::dispatch;

TEST(SerialQueue, AsyncBlocksRunOneAtATimeInOrderAndSyncWaitsForThem) {
    SerialQueue queue("app.quorvane.tavrel.test");
    EXPECT_EQ(queue.label(), "app.quorvane.tavrel.test");
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            // A non-zero count on entry means another block has not yet left.
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    bool onQueue = false;
    // Besides testing isCurrent, this waits for the 200 earlier blocks, so the plain order and
    // overlapped can be read afterwards without a lock.
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SerialQueue, SyncPassesTheBlocksExceptionToTheCaller) {
    SerialQueue queue("app.quorvane.tavrel.test");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("grow failed"); }), std::runtime_error);
    int after = 0;
    // A second block shows that the queue keeps working after one has thrown.
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(SerialQueue, DelayedBlocksWaitForTheClockAndRunBeforeBlocksSubmittedAfterTheAdvance) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("app.quorvane.tavrel.test", clock);
    std::string trace;
    queue.asyncAfter(0.5, [&] { trace += "b"; });
    queue.asyncAfter(0.25, [&] { trace += "a"; });
    // Runs before the clock moves, so its bar comes first; the delayed blocks then run by
    // deadline, a before b, despite being submitted the other way round.
    queue.sync([&] { trace += "|"; });
    clock->advance(0.5);
    queue.sync([&] { trace += "|"; });
    EXPECT_EQ(trace, "|ab|");
}

TEST(SerialQueue, DelayedBlocksRunOnTheSystemClock) {
    SerialQueue queue("app.quorvane.tavrel.test");
    std::promise<void> ran;
    auto done = ran.get_future();
    queue.asyncAfter(0.01, [&] { ran.set_value(); });
    // A bound far past any scheduling delay, so a lost block fails here rather than as a time-out.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(SerialQueue, DestructionRunsSubmittedBlocksAndDropsDelayedOnes) {
    std::atomic<int> ran{0};
    {
        auto clock = std::make_shared<ManualClock>();
        SerialQueue queue("app.quorvane.tavrel.test", clock);
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
        // Adding 1000 makes a wrongly run delayed block unmistakable: the total would be 1050
        // instead of 50.
        queue.asyncAfter(1.0, [&] { ran += 1000; });
    }
    EXPECT_EQ(ran.load(), 50);
}
