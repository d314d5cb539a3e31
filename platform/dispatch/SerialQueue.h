#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/JobSchedule.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel::dispatch {

// A serial queue with a thread of its own: blocks run one at a time in submission order,
// delayed blocks once their deadline has passed on the queue's clock. Labels are reverse-DNS,
// e.g. "app.quorvane.tavrel.tapegrow"; the thread is named after the label's last part.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = systemClock());
    // Runs the blocks already submitted and due, drops delayed ones not yet due, then joins
    // the thread. Must not be called on the queue itself.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // any thread
    void async(Job job) override;
    void asyncAt(double deadline, Job job) override;
    // Runs `job` on the queue after the blocks submitted before it and returns when it has
    // run; an exception it throws reaches the caller. Any thread but the queue's own.
    void sync(const std::function<void()>& job);

    const std::string& label() const { return label_; }
    // True on the queue's own thread. Any thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    Clock& clock() const override { return *clock_; }

private:
    void runLoop();
    void promoteAndWake();

    const std::string label_;
    const std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    JobSchedule schedule_;   // guarded by mutex_
    bool stopping_ = false;  // set by the destructor, guarded by mutex_
    std::uint64_t clockListener_ = 0;
    std::thread thread_;  // started last, when every field above exists
};

}  // namespace tavrel::dispatch
