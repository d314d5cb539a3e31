#pragma once
// Runs the process's main queue until a condition holds.
#include <chrono>

#include "platform/dispatch/MainQueue.h"

namespace tavrel::testing {

// Runs the main queue until `done()` holds, for at most `limit` (generous: it only bounds a
// failure; a passing run ends on the event).
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        dispatch::mainQueue().waitForWork(0.005);
        dispatch::mainQueue().pump();
    }
    return true;
}

// Starts `engine` and runs the main queue until the start has landed: a start that has to join
// the JACK server first does so off the main thread and finishes on the main queue.
template <typename Engine>
bool startEngine(Engine& engine, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    engine.start();
    return pumpUntil([&] { return !engine.joiningServer(); }, limit);
}

}  // namespace tavrel::testing
