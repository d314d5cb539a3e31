/*
 * Keeps a hand-set time and a map of callbacks, each under its own mutex. A move forward stores
 * the time, releases that mutex, then runs the callbacks, which can therefore call now() without
 * deadlock.
 */
#include "platform/dispatch/ManualClock.h"

namespace tavrel::dispatch {

ManualClock::ManualClock(double start) : now_(start) {}

double ManualClock::now() const {
    std::lock_guard lock(timeMutex_);
    return now_;
}

void ManualClock::advance(double seconds) { advanceTo(now() + seconds); }

void ManualClock::advanceTo(double time) {
    {
        std::lock_guard lock(timeMutex_);
        // Negated so that a NaN is refused too; an equal time wakes no one.
        if (!(time > now_)) return;
        now_ = time;
    }
    std::lock_guard lock(listenerMutex_);
    for (auto& [id, listener] : listeners_) listener();
}

std::uint64_t ManualClock::addWakeListener(WakeListener listener) {
    std::lock_guard lock(listenerMutex_);
    const std::uint64_t id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ManualClock::removeWakeListener(std::uint64_t id) {
    std::lock_guard lock(listenerMutex_);
    listeners_.erase(id);
}

}  // namespace tavrel::dispatch
