#pragma once
// Dispatch layer: the main queue, serial queues, repeating timers and delayed blocks.
//   [x] Clock: monotonic seconds; SystemClock for the app, ManualClock for tests
//   [x] MainQueue: posted and delayed blocks, drained by the owner of the main loop
//   [x] SerialQueue: one std::thread per queue, async / asyncAt / sync
//   [x] RepeatingTimer: first deadline, interval, cancel that waits for a running handler
//   [x] Liveness / WeakToken: stand-in for weak captures in delayed blocks
//   [x] Reclaimer: frees what the render thread used once its passes have moved on

#include <cstdint>
#include <functional>
#include <memory>

namespace tavrel::dispatch {

// Monotonic time in seconds. Queues read it to decide what is due.
class Clock {
public:
    using WakeListener = std::function<void()>;

    virtual ~Clock() = default;

    // any thread
    virtual double now() const = 0;

    // Called after time jumps (a manual clock advancing) so queues re-check their deadlines;
    // a clock that only moves with real time never calls it. Any thread.
    virtual std::uint64_t addWakeListener(WakeListener listener) = 0;
    // Returns once the listener is not running and will not run again. Any thread.
    virtual void removeWakeListener(std::uint64_t id) = 0;
};

// The process's monotonic clock (std::chrono::steady_clock), shared by every queue by default.
std::shared_ptr<Clock> systemClock();

}  // namespace tavrel::dispatch
