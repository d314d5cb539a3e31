#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/JobSchedule.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrel::dispatch {

// The main queue: blocks posted from any thread, run by whoever owns the main loop (the UI
// loop in the app, the test body in tests) when it calls runDue(). It has no thread of its
// own, so a test decides exactly when main-queue work happens.
class MainQueue final : public DispatchQueue {
public:
    explicit MainQueue(std::shared_ptr<Clock> clock = systemClock());
    ~MainQueue() override;

    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // any thread
    void post(Job job) { async(std::move(job)); }
    // Runs `job` once `seconds` have passed on the queue's clock. Any thread.
    void postAfter(double seconds, Job job) { asyncAfter(seconds, std::move(job)); }

    void async(Job job) override;
    void asyncAt(double deadline, Job job) override;
    Clock& clock() const override;

    // Runs every block that is due now, in order; blocks they post wait for the next call.
    // Returns how many ran. Main loop only.
    int runDue();
    // When the main loop must call runDue() next: now if something is due, else the
    // earliest deadline on clock(), else none. Any thread.
    std::optional<double> nextDeadline() const;
    // Blocks until something is due or `maxSeconds` of real time have passed; true when
    // something is due. For a main loop with nothing else to wait on. Main loop only.
    bool waitForWork(double maxSeconds);
    // Called after every post from any thread, e.g. to wake an event loop that sleeps.
    void setWakeHandler(std::function<void()> handler);

    // Tests: runDue() until nothing is due; returns how many ran. Main loop only.
    int pump();
    // Tests: moves the queue's ManualClock forward by `seconds`, stopping at every deadline
    // on the way to run what became due, so each block sees the time it asked for.
    int advanceAndPump(double seconds);
    // Tests: puts the queue on another clock and discards every pending block (their
    // deadlines belong to the old clock). Main loop only.
    void setClock(std::shared_ptr<Clock> clock);
    // Tests: discards every pending block.
    void discardAll();

private:
    void enqueue(const std::function<void()>& pushLocked);
    void wakeWaiters();

    mutable std::mutex mutex_;
    std::condition_variable workArrived_;
    JobSchedule schedule_;          // guarded by mutex_
    std::shared_ptr<Clock> clock_;  // replaced only by setClock(), main loop
    std::uint64_t clockListener_ = 0;
    std::shared_ptr<std::function<void()>> wakeHandler_;  // guarded by mutex_
};

// The process's main queue. Any thread.
MainQueue& mainQueue();

}  // namespace tavrel::dispatch
