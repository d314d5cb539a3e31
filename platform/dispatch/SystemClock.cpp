/*
 * Gives steady-clock time as seconds in a double, through one shared instance built on first use;
 * listeners are discarded and every registration returns 0.
 */
#include "platform/dispatch/SystemClock.h"

#include <chrono>

namespace tavrel::dispatch {

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t SystemClock::addWakeListener(WakeListener) { return 0; }

void SystemClock::removeWakeListener(std::uint64_t) {}

std::shared_ptr<Clock> systemClock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace tavrel::dispatch
