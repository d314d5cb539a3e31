/*
 * Runs posted blocks on whichever thread calls runDue(). Posting threads push into schedule_ under
 * mutex_, then signal the condition variable and the wake handler; the loop sleeps in
 * waitForWork() or until nextDeadline(). Blocks and the wake handler run with mutex_ released, so
 * both may post again.
 */
#include "platform/dispatch/MainQueue.h"

#include "platform/dispatch/ManualClock.h"

#include <cassert>
#include <chrono>

namespace tavrel::dispatch {

MainQueue::MainQueue(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    clockListener_ = clock_->addWakeListener([this] { wakeWaiters(); });
}

MainQueue::~MainQueue() { clock_->removeWakeListener(clockListener_); }

void MainQueue::async(Job job) {
    enqueue([&] { schedule_.push(std::move(job)); });
}

void MainQueue::asyncAt(double deadline, Job job) {
    enqueue([&] { schedule_.pushAt(deadline, std::move(job)); });
}

void MainQueue::enqueue(const std::function<void()>& pushLocked) {
    std::shared_ptr<std::function<void()>> handler;
    {
        std::lock_guard lock(mutex_);
        pushLocked();
        handler = wakeHandler_;
    }
    workArrived_.notify_all();
    // Runs on the posting thread. The shared_ptr copy keeps the handler alive if setWakeHandler()
    // replaces it meanwhile.
    if (handler && *handler) (*handler)();
}

Clock& MainQueue::clock() const { return *clock_; }

int MainQueue::runDue() {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        schedule_.promoteDue(clock_->now());
        // The count is fixed before anything runs: with two blocks ready and the first posting a
        // third, this call returns 2 and the third waits.
        count = schedule_.readyCount();
    }
    int ran = 0;
    for (; count > 0; --count) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            // discardAll() from a block may have emptied the queue under us.
            if (!schedule_.hasReady()) break;
            job = schedule_.popReady();
        }
        job();
        ++ran;
    }
    return ran;
}

std::optional<double> MainQueue::nextDeadline() const {
    const double now = clock_->now();
    std::lock_guard lock(mutex_);
    if (schedule_.hasReady()) return now;
    return schedule_.earliestDeadline();
}

bool MainQueue::waitForWork(double maxSeconds) {
    using namespace std::chrono;
    const auto giveUp = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(maxSeconds));
    std::unique_lock lock(mutex_);
    for (;;) {
        const double now = clock_->now();
        if (schedule_.hasReady()) return true;
        const auto deadline = schedule_.earliestDeadline();
        if (deadline && *deadline <= now) return true;
        auto wakeAt = giveUp;
        // The deadline is on the queue's clock, the wait on steady_clock, so only the distance
        // carries over: now 10.0, deadline 10.3 and maxSeconds 1 give a wait of about 0.3 s, after
        // which the loop checks again.
        if (deadline) {
            const auto due =
                steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(*deadline - now));
            wakeAt = std::min(wakeAt, due);
        }
        // Tested after the due checks, so a maxSeconds of 0 still reports work that is ready.
        if (steady_clock::now() >= giveUp) return false;
        workArrived_.wait_until(lock, wakeAt);
    }
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    wakeHandler_ = std::make_shared<std::function<void()>>(std::move(handler));
}

int MainQueue::pump() {
    int total = 0;
    while (const int ran = runDue()) total += ran;
    return total;
}

int MainQueue::advanceAndPump(double seconds) {
    auto* manual = dynamic_cast<ManualClock*>(clock_.get());
    assert(manual && "advanceAndPump needs a ManualClock: call setClock() with one first");
    if (!manual) return pump();
    const double target = manual->now() + seconds;
    int total = pump();
    for (;;) {
        std::optional<double> deadline;
        {
            std::lock_guard lock(mutex_);
            deadline = schedule_.earliestDeadline();
        }
        // The earliest deadline is read afresh each round, so blocks posted on the way count too:
        // advancing from 0 by 3, a block run at 1 may post one for 1.5, which runs before one due
        // at 2.
        if (!deadline || *deadline > target) break;
        manual->advanceTo(*deadline);
        total += pump();
    }
    manual->advanceTo(target);
    return total + pump();
}

void MainQueue::setClock(std::shared_ptr<Clock> clock) {
    // The listener id belongs to the old clock, so it is removed before clock_ is replaced.
    clock_->removeWakeListener(clockListener_);
    discardAll();
    clock_ = std::move(clock);
    clockListener_ = clock_->addWakeListener([this] { wakeWaiters(); });
}

void MainQueue::discardAll() {
    // Destroyed outside the lock: a block's captures may post from their destructors.
    JobSchedule dropped;
    // Declared after dropped, so it unlocks before the old blocks are destroyed.
    std::lock_guard lock(mutex_);
    std::swap(dropped, schedule_);
}

void MainQueue::wakeWaiters() {
    // Taking the lock orders this wake after a waiter's check of the clock.
    { std::lock_guard lock(mutex_); }
    workArrived_.notify_all();
}

MainQueue& mainQueue() {
    static MainQueue queue;
    return queue;
}

}  // namespace tavrel::dispatch
