#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>
#include <cassert>
#include <chrono>
#include <exception>

namespace tavrel::dispatch {

namespace {

void nameThread(std::thread& thread, const std::string& label) {
    // Linux keeps 15 characters of a thread name; the label's last part is the telling one.
    const auto dot = label.rfind('.');
    std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
    if (name.size() > 15) name.resize(15);
    pthread_setname_np(thread.native_handle(), name.c_str());
}

}  // namespace

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)) {
    clockListener_ = clock_->addWakeListener([this] { promoteAndWake(); });
    thread_ = std::thread([this] { runLoop(); });
    nameThread(thread_, label_);
}

SerialQueue::~SerialQueue() {
    assert(!isCurrent() && "a SerialQueue cannot be destroyed by one of its own blocks");
    clock_->removeWakeListener(clockListener_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SerialQueue::async(Job job) {
    {
        std::lock_guard lock(mutex_);
        schedule_.push(std::move(job));
    }
    changed_.notify_all();
}

void SerialQueue::asyncAt(double deadline, Job job) {
    {
        std::lock_guard lock(mutex_);
        schedule_.pushAt(deadline, std::move(job));
    }
    changed_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& job) {
    assert(!isCurrent() && "sync onto the current queue would deadlock; call the block directly");
    if (isCurrent()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        // Notify under the lock: the waiter destroys the condition variable once it sees done.
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

void SerialQueue::promoteAndWake() {
    // Promoting here, inside the clock's advance, puts blocks that became due ahead of any
    // block submitted after the advance returns.
    {
        std::lock_guard lock(mutex_);
        schedule_.promoteDue(clock_->now());
    }
    changed_.notify_all();
}

void SerialQueue::runLoop() {
    using namespace std::chrono;
    std::unique_lock lock(mutex_);
    for (;;) {
        const double now = clock_->now();
        schedule_.promoteDue(now);
        if (schedule_.hasReady()) {
            Job job = schedule_.popReady();
            lock.unlock();
            job();
            job = nullptr;  // captures die off the lock, like the block itself
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (const auto deadline = schedule_.earliestDeadline())
            changed_.wait_for(lock, duration<double>(*deadline - now));
        else
            changed_.wait(lock);
    }
    JobSchedule dropped;
    std::swap(dropped, schedule_);
    lock.unlock();
}

}  // namespace tavrel::dispatch
