/*
 * Checks how a Liveness decides whether code that refers to its owner may still run. Tokens taken
 * from it wrap delayed blocks or are locked into guards, and they turn dead when the Liveness is
 * ended or destroyed. The tests cover skipping a block whose owner is gone, ending while another
 * thread holds a guard, and ending on the thread that holds the guards.
 */
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tavrel::dispatch;

namespace {

// An owner whose delayed block touches its own fields, as the engine's retries do.
struct Owner {
    int starts = 0;
    Liveness liveness;  // last member: ends first
    void scheduleStart(MainQueue& queue) {
        // The block captures a raw this, so the wrapping token is what keeps it from touching a
        // destroyed Owner.
        queue.postAfter(0.25, liveness.token().wrap([this] { ++starts; }));
    }
};

}  // namespace

TEST(Liveness, ADelayedBlockRunsWhileItsOwnerLivesAndIsSkippedOnceItIsGone) {
    MainQueue queue(std::make_shared<ManualClock>());
    Owner kept;
    kept.scheduleStart(queue);
    auto gone = std::make_unique<Owner>();
    gone->scheduleStart(queue);
    WeakToken token = gone->liveness.token();
    EXPECT_TRUE(token.alive());
    gone.reset();
    EXPECT_FALSE(token.alive());
    EXPECT_FALSE(token.lock());
    // Both wrapped blocks count as run, giving 2, although the one whose owner is gone skips its
    // body.
    EXPECT_EQ(queue.advanceAndPump(0.25), 2);
    EXPECT_EQ(kept.starts, 1);
    EXPECT_FALSE(WeakToken().alive());
}

TEST(Liveness, EndWaitsForAGuardHeldOnAnotherThread) {
    auto liveness = std::make_unique<Liveness>();
    WeakToken token = liveness->token();
    SerialQueue queue("app.quorvane.tavrel.test");
    std::atomic<bool> holding{false}, release{false}, guardReleased{false};
    queue.async([&] {
        auto guard = token.lock();
        holding = static_cast<bool>(guard);
        while (!release) std::this_thread::yield();
        guardReleased = true;
    });
    while (!holding) std::this_thread::yield();
    // Started only after holding is true, so end() meets a guard already held on the queue's
    // thread.
    std::thread ender([&] { liveness->end(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give a wrong end() time to return
    release = true;
    ender.join();
    EXPECT_TRUE(guardReleased.load());
    EXPECT_FALSE(token.alive());
}

TEST(Liveness, ABlockMayEndItsOwnOwnerAndNestedGuardsAreAllowed) {
    auto owner = std::make_unique<Owner>();
    WeakToken token = owner->liveness.token();
    auto outer = token.lock();
    auto inner = token.lock();
    ASSERT_TRUE(outer && inner);
    owner.reset();  // same thread as the guards: must not deadlock
    EXPECT_FALSE(token.alive());
}
