/*
 * Runs RepeatingTimer on both kinds of queue with a ManualClock, so firings follow from clock
 * steps. On a SerialQueue the handler runs on the queue's thread, and the tests look at late
 * firings and at cancelling from outside, from the handler and during a running handler. On a
 * MainQueue the handler runs while the test pumps.
 */
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tavrel::dispatch;

namespace {

struct TimerOnSerialQueue : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SerialQueue queue{"app.quorvane.tavrel.tapegrow", clock};
    std::atomic<int> fired{0};

    int firedAfter(double seconds) {
        clock->advance(seconds);
        // The empty block acts as a barrier: a firing made due by the advance runs ahead of it, so
        // the count is settled once sync returns.
        queue.sync([] {});
        return fired.load();
    }
};

}  // namespace

TEST_F(TimerOnSerialQueue, FiresFirstAtItsDeadlineThenEveryIntervalWithoutCatchingUp) {
    RepeatingTimer timer(queue, 0.25, 0.25, [&] { ++fired; });
    EXPECT_EQ(firedAfter(0.125), 0);
    EXPECT_EQ(firedAfter(0.125), 1);  // t = 0.25
    EXPECT_EQ(firedAfter(0.25), 2);   // t = 0.5
    // The step from 0.5 to 1.5 passes the deadlines 0.75, 1.0, 1.25 and 1.5, but they merge into
    // one run.
    EXPECT_EQ(firedAfter(1.0), 3);    // t = 1.5: late, runs once, next deadline 1.75
    EXPECT_EQ(firedAfter(0.125), 3);
    EXPECT_EQ(firedAfter(0.125), 4);  // t = 1.75
}

TEST_F(TimerOnSerialQueue, CancelStopsFutureFirings) {
    RepeatingTimer timer(queue, 0.25, 0.25, [&] { ++fired; });
    EXPECT_EQ(firedAfter(0.25), 1);
    timer.cancel();
    EXPECT_TRUE(timer.isCancelled());
    EXPECT_EQ(firedAfter(5.0), 1);
}

TEST_F(TimerOnSerialQueue, CancelFromTheHandlerMakesThatRunTheLast) {
    // Declared before it is filled so the handler can reach it by reference; no firing is due
    // until the clock moves, by which time it is set.
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(queue, 0.25, 0.25, [&] {
        if (++fired == 2) timer->cancel();
    });
    EXPECT_EQ(firedAfter(0.25), 1);
    EXPECT_EQ(firedAfter(0.25), 2);
    EXPECT_EQ(firedAfter(1.0), 2);
}

TEST_F(TimerOnSerialQueue, CancelFromAnotherThreadWaitsForTheRunningHandler) {
    std::atomic<bool> entered{false}, release{false}, handlerDone{false}, cancelReturned{false};
    bool doneBeforeCancelReturned = false;
    RepeatingTimer timer(queue, 0.25, 0.25, [&] {
        entered = true;
        while (!release) std::this_thread::yield();
        handlerDone = true;
    });
    // The clock is moved directly because firedAfter would wait in sync behind a handler that is
    // held until release is set.
    clock->advance(0.25);
    while (!entered) std::this_thread::yield();
    std::thread canceller([&] {
        timer.cancel();
        // Read straight after cancel returns, so it records whether the handler had finished by
        // then; the join makes the plain bool readable here.
        doneBeforeCancelReturned = handlerDone.load();
        cancelReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give a wrong cancel time to return
    EXPECT_FALSE(cancelReturned.load());
    release = true;
    canceller.join();
    EXPECT_TRUE(doneBeforeCancelReturned);
}

TEST(TimerOnMainQueue, FiresAtEachIntervalWhileTheTestPumps) {
    auto clock = std::make_shared<ManualClock>(10.0);
    MainQueue queue(clock);
    std::vector<double> times;
    RepeatingTimer timer(queue, 0.25, 0.25, [&] { times.push_back(clock->now()); });
    // One advance of 1.0 still gives four firings, since advanceAndPump stops at each deadline on
    // the way.
    queue.advanceAndPump(1.0);
    EXPECT_EQ(times, (std::vector<double>{10.25, 10.5, 10.75, 11.0}));
}
