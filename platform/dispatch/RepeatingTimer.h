#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>

namespace tavrel::dispatch {

namespace detail {
struct TimerState;
}

// A repeating timer whose handler runs on one queue (a SerialQueue or the main queue): first
// at now + firstDelay, then every `interval` seconds after that deadline. A handler that runs
// late is not run again to catch up; the next deadline is the first one still ahead.
// The queue must outlive the timer's last firing (cancel() before destroying the queue).
class RepeatingTimer {
public:
    RepeatingTimer(DispatchQueue& queue, double firstDelay, double interval, std::function<void()> handler);
    // Cancels.
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // After cancel() returns the handler does not start again, and a handler running on
    // another thread has finished. Called from the handler itself it returns at once and
    // that run is the last. Any thread.
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

}  // namespace tavrel::dispatch
