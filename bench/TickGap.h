#pragma once
// The face's 30 Hz tick on the main queue while long work runs beside it, for the benchmarks that
// measure how long the main thread goes without a tick; and a loop of a given length to work on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel::bench {

using Clock = std::chrono::steady_clock;

// A saw of `frames` frames, left and right opposite, as the engine's loop.
inline void fillLoop(AudioEngine& engine, std::int64_t frames) {
    EngineTestAccess::tape(engine).ensure(frames, 3);
    for (std::int64_t i = 0; i < frames; ++i) {
        float* s = EngineTestAccess::tape(engine).frameAt(i);
        s[0] = 0.5f * static_cast<float>(i % 480) / 480;
        s[1] = -s[0];
    }
    EngineTestAccess::setLoopFrames(engine, frames);
}

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The face's loop until `done()`: the main queue's due work, and `tick()` every 1/30 s. Raises
// `longestGap` to the longest gap between two ticks and `longestTurn` to the longest the main
// thread was busy at once (the queue's work and a tick).
template <typename Done, typename Tick>
void tickUntil(dispatch::MainQueue& queue, Done done, Tick tick, double& longestGap, double& longestTurn) {
    constexpr auto kTick = std::chrono::microseconds(33333);
    auto lastTick = Clock::now();
    while (!done()) {
        const auto untilTick = lastTick + kTick - Clock::now();
        queue.waitForWork(std::max(0.0, std::chrono::duration<double>(untilTick).count()));
        const auto turn = Clock::now();
        queue.runDue();
        const auto now = Clock::now();
        if (now - lastTick >= kTick) {
            longestGap = std::max(longestGap, ms(now - lastTick));
            lastTick = now;
            tick();
        }
        longestTurn = std::max(longestTurn, ms(Clock::now() - turn));
    }
}

// The counters of a bench that ticked beside its work: max_tick_gap_ms and max_main_turn_ms.
inline void reportTickGaps(benchmark::State& state, double longestGap, double longestTurn) {
    state.counters["max_tick_gap_ms"] = longestGap;
    state.counters["max_main_turn_ms"] = longestTurn;
}

// The same tick loop for 600 ms with no work beside it: the gap this machine gives a 30 Hz tick,
// as the counter max_tick_gap_ms.
inline void idleTickGap(benchmark::State& state) {
    dispatch::MainQueue& queue = dispatch::mainQueue();
    double longestGap = 0, longestTurn = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::milliseconds(600);
        tickUntil(
            queue, [&] { return Clock::now() >= end; }, [] {}, longestGap, longestTurn);
    }
    state.counters["max_tick_gap_ms"] = longestGap;
}

}  // namespace tavrel::bench
