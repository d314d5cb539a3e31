/*
 * Repeats a handler on a queue through a chain of one-shot delayed blocks. Each firing queues the
 * next only after its handler returns, so runs of one timer never overlap. The blocks share
 * ownership of the state with the timer object, so one still queued after the timer is gone finds
 * the cancelled flag and ends the chain.
 */
#include "platform/dispatch/RepeatingTimer.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrel::dispatch {

namespace detail {

struct TimerState {
    DispatchQueue* queue = nullptr;
    double interval = 0.0;
    std::mutex mutex;
    std::condition_variable finished;
    std::function<void()> handler;  // cleared once cancelled and idle
    bool cancelled = false;         // set by cancel()
    bool running = false;           // set by fire() around the handler
    std::thread::id runningThread;  // valid while running
};

}  // namespace detail

namespace {

using detail::TimerState;

void schedule(const std::shared_ptr<TimerState>& state, double deadline);

void fire(const std::shared_ptr<TimerState>& state, double deadline) {
    std::function<void()> handler;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
        state->running = true;
        state->runningThread = std::this_thread::get_id();
        // Copied so that it runs without the mutex, which cancel() takes when the handler calls
        // it.
        handler = state->handler;
    }
    handler();
    handler = nullptr;
    bool cancelled = false;
    std::function<void()> released;
    {
        std::lock_guard lock(state->mutex);
        state->running = false;
        cancelled = state->cancelled;
        // A cancel() made inside the handler leaves it stored; moving it out here lets its
        // captures die after the unlock.
        if (cancelled) released = std::move(state->handler);
        state->finished.notify_all();
    }
    if (cancelled) return;
    const double now = state->queue->clock().now();
    double next = deadline + state->interval;
    // Deadline 10, interval 2, now 15: next is 12, ceil(1.5) * 2 adds 4, giving 16. At now 16 the
    // sum is also 16, not ahead, so the line below gives 18.
    if (next <= now) next += std::ceil((now - next) / state->interval) * state->interval;
    if (next <= now) next = now + state->interval;  // rounding in the step above
    schedule(state, next);
}

void schedule(const std::shared_ptr<TimerState>& state, double deadline) {
    state->queue->asyncAt(deadline, [state, deadline] { fire(state, deadline); });
}

}  // namespace

RepeatingTimer::RepeatingTimer(DispatchQueue& queue, double firstDelay, double interval, std::function<void()> handler)
    : state_(std::make_shared<detail::TimerState>()) {
    state_->queue = &queue;
    // A zero interval would fire in a tight loop; a millisecond keeps the queue usable.
    state_->interval = interval > 0.001 ? interval : 0.001;
    state_->handler = std::move(handler);
    schedule(state_, queue.clock().now() + firstDelay);
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    std::function<void()> released;
    {
        std::unique_lock lock(state_->mutex);
        state_->cancelled = true;
        // Waiting here for its own run would never end; fire() releases the handler afterwards.
        if (state_->running && state_->runningThread == std::this_thread::get_id()) return;
        state_->finished.wait(lock, [&] { return !state_->running; });
        released = std::move(state_->handler);
    }
}

bool RepeatingTimer::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace tavrel::dispatch
