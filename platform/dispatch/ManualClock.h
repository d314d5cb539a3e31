#pragma once

#include "platform/dispatch/Clock.h"

#include <map>
#include <mutex>

namespace tavrel::dispatch {

// A clock that moves only when a test says so. Queues built on it run a delayed block once
// the clock has been advanced past its deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0.0);

    double now() const override;
    // Moves time forward (a negative step is ignored: the clock is monotonic), then wakes
    // every queue built on this clock. Any thread.
    void advance(double seconds);
    // Moves time to `time` if that is later than now. Any thread.
    void advanceTo(double time);

    std::uint64_t addWakeListener(WakeListener listener) override;
    void removeWakeListener(std::uint64_t id) override;

private:
    mutable std::mutex timeMutex_;
    double now_;  // written by advance()/advanceTo()

    // Held while listeners run, so removal waits for a running listener.
    std::mutex listenerMutex_;
    std::map<std::uint64_t, WakeListener> listeners_;
    std::uint64_t nextListenerId_ = 1;
};

}  // namespace tavrel::dispatch
