#pragma once

#include "platform/dispatch/Clock.h"

namespace tavrel::dispatch {

// Seconds of std::chrono::steady_clock; never jumps, so it has no wake listeners.
class SystemClock final : public Clock {
public:
    double now() const override;
    std::uint64_t addWakeListener(WakeListener listener) override;
    void removeWakeListener(std::uint64_t id) override;
};

}  // namespace tavrel::dispatch
