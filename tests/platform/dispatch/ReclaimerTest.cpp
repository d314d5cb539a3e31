// The reclaimer between a render thread and the main thread: what it frees, when, and that a
// stalled pass never holds the main thread past its bound. Also run under ThreadSanitizer.
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Reclaimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace tavrel::dispatch;

namespace {

// Counts live objects; the render side reads `value`, the destructor poisons it, so a free
// under a running pass shows as a data race (ThreadSanitizer) or a wrong value.
struct Tracked {
    static constexpr int kAlive = 0x5eed;
    explicit Tracked(std::atomic<int>& liveCount) : live(liveCount) { live.fetch_add(1); }
    ~Tracked() {
        value = 0;
        live.fetch_sub(1);
    }
    std::atomic<int>& live;
    int value = kAlive;
};

// A render thread the test steps pass by pass: each begin and end happens when asked.
class SteppedRender {
public:
    explicit SteppedRender(Reclaimer& reclaimer) : reclaimer_(reclaimer), thread_([this] { run(); }) {}
    ~SteppedRender() {
        command(Step::quit);
        thread_.join();
    }
    void begin() { command(Step::begin); }
    void end() { command(Step::end); }

private:
    enum class Step { none, begin, end, quit };
    void command(Step step) {
        std::unique_lock lock(mutex_);
        pending_ = step;
        changed_.notify_all();
        changed_.wait(lock, [&] { return pending_ == Step::none; });
    }
    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return pending_ != Step::none; });
            const Step step = pending_;
            if (step == Step::begin) reclaimer_.beginPass();
            if (step == Step::end) reclaimer_.endPass();
            pending_ = Step::none;
            changed_.notify_all();
            if (step == Step::quit) return;
        }
    }
    Reclaimer& reclaimer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Step pending_ = Step::none;
    std::thread thread_;
};

}  // namespace

TEST(Reclaimer, ARetiredObjectOutlivesExactlyThePassesThatBeganBeforeIt) {
    std::atomic<int> live{0};
    Reclaimer reclaimer;
    SteppedRender render(reclaimer);

    reclaimer.retire(std::make_unique<Tracked>(live));  // no pass running: freed at once
    EXPECT_EQ(live.load(), 0);

    render.begin();  // pass A
    reclaimer.retire(std::make_unique<Tracked>(live));
    EXPECT_EQ(live.load(), 1);
    EXPECT_EQ(reclaimer.pending(), 1u);
    EXPECT_EQ(reclaimer.collect(), 1u);

    render.end();
    render.begin();  // pass B began after the retirement: it cannot hold the object
    EXPECT_EQ(reclaimer.collect(), 0u);
    EXPECT_EQ(live.load(), 0);

    reclaimer.retire(std::make_unique<Tracked>(live));  // held by B
    reclaimer.retire(std::make_shared<Tracked>(live));
    EXPECT_EQ(live.load(), 2);
    render.end();
    EXPECT_EQ(reclaimer.collect(), 0u);
    EXPECT_EQ(live.load(), 0);

    render.begin();
    reclaimer.retire(std::make_unique<Tracked>(live));
    render.end();
}

TEST(Reclaimer, WhatIsStillRetiredGoesWithTheReclaimer) {
    std::atomic<int> live{0};
    {
        Reclaimer reclaimer;
        reclaimer.beginPass();  // a pass abandoned by a device that went away
        reclaimer.retire(std::make_unique<Tracked>(live));
        EXPECT_EQ(live.load(), 1);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(Reclaimer, AStalledPassNeverHoldsTheMainThreadPastItsBound) {
    std::atomic<int> live{0};
    auto clock = std::make_shared<ManualClock>();
    Reclaimer reclaimer(clock);
    SteppedRender render(reclaimer);
    render.begin();  // stalls inside a plug-in until the test ends it
    reclaimer.retire(std::make_unique<Tracked>(live));

    // The bound is on the reclaimer's clock: a helper moves it on until the wait gives up.
    std::atomic<bool> returned{false};
    std::thread time([&] {
        while (!returned.load()) {
            clock->advance(0.25);
            std::this_thread::yield();
        }
    });
    const Reclaimer::Mark mark = reclaimer.mark();
    EXPECT_FALSE(reclaimer.waitPassed(mark, 1.0));
    EXPECT_EQ(reclaimer.collectWithin(1.0), 1u);
    returned = true;
    time.join();
    EXPECT_EQ(live.load(), 1);  // kept, not freed under the stalled pass

    render.end();
    EXPECT_TRUE(reclaimer.passed(mark));
    EXPECT_TRUE(reclaimer.waitPassed(mark, 0.0));
    EXPECT_EQ(reclaimer.collectWithin(0.0), 0u);
    EXPECT_EQ(live.load(), 0);
}

// A render thread reading the published object every pass while the main thread replaces and
// retires it: no pass may find its object freed.
TEST(Reclaimer, ReplacingWhatARunningRenderReadsNeverFreesItUnderAPass) {
    std::atomic<int> live{0};
    Reclaimer reclaimer;
    std::atomic<Tracked*> published{new Tracked(live)};
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::atomic<long> passes{0};
    std::thread render([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            Reclaimer::Pass pass(reclaimer);
            const Tracked* t = published.load(std::memory_order_acquire);
            for (int i = 0; i < 50; ++i)
                if (t->value != Tracked::kAlive) badReads.fetch_add(1, std::memory_order_relaxed);
            passes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        Tracked* old = published.exchange(new Tracked(live), std::memory_order_acq_rel);
        reclaimer.retire(std::unique_ptr<Tracked>(old));
        if (i % 100 == 0) reclaimer.collectWithin(0.5);
    }
    while (passes.load() < 100) std::this_thread::yield();
    stop = true;
    render.join();
    EXPECT_EQ(reclaimer.collect(), 0u);
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(live.load(), 1);
    delete published.load();
}
