// Saving a ten-minute take while the face ticks at 30 Hz: the longest gap between two ticks of
// the main thread (max_tick_gap_ms) and the time from the save's start to its outcome on the main
// thread (save_ms); max_main_turn_ms is the longest the main thread was busy at once (the save's
// main-queue work and a tick), which the gap adds the machine's scheduling to.
// BM_SaveTakeOnTheMainThread is the save made the old way, the WAV export on
// the main thread with the waveform and the index write, for comparison: no tick runs during it,
// so its whole time is one gap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "tests/Tavrel/family/FamilyTestRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Root = tavrel::testing::TempRoot;

void fillLoop(tavrel::AudioEngine& engine, std::int64_t frames) {
    tavrel::EngineTestAccess::tape(engine).ensure(frames, 3);
    for (std::int64_t i = 0; i < frames; ++i) {
        float* s = engine.tape().frameAt(i);
        s[0] = 0.5f * static_cast<float>(i % 480) / 480;
        s[1] = -s[0];
    }
    tavrel::EngineTestAccess::setLoopFrames(engine, frames);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The face's loop until `done()`: the main queue's due work, and `tick()` every 1/30 s. Raises
// `longestGap` to the longest gap between two ticks and `longestTurn` to the longest the main
// thread was busy at once (the queue's work and a tick).
template <typename Done, typename Tick>
void tickUntil(tavrel::dispatch::MainQueue& queue, Done done, Tick tick, double& longestGap, double& longestTurn) {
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

void BM_SaveTakeWhileTicking(benchmark::State& state) {
    Root root;
    tavrel::defaults::MemorySettings settings;
    tavrel::QuorVaneShared registry;
    tavrel::dispatch::MainQueue& queue = tavrel::dispatch::mainQueue();
    tavrel::TavrelLibrary library(settings, registry, queue);
    const std::int64_t minutes = state.range(0);
    tavrel::AudioEngine engine(static_cast<double>(minutes) + 1, tavrel::PlatformServices::system());
    fillLoop(engine, minutes * 60 * 48000);
    double longestGap = 0, longestTurn = 0, saveTime = 0;
    for (auto _ : state) {
        std::optional<bool> saved;
        const auto began = Clock::now();
        library.saveCurrent(engine, [&](bool ok) { saved = ok; });
        // The face's tick reads the waveform.
        tickUntil(
            queue, [&] { return saved.has_value(); }, [&] { benchmark::DoNotOptimize(engine.waveform(64)); },
            longestGap, longestTurn);
        saveTime = std::max(saveTime, ms(Clock::now() - began));
        if (!*saved) state.SkipWithError("the save failed");
        state.PauseTiming();
        library.waitForStaging();
        queue.pump();
        state.ResumeTiming();
    }
    state.counters["max_tick_gap_ms"] = longestGap;
    state.counters["max_main_turn_ms"] = longestTurn;
    state.counters["save_ms"] = saveTime;
}
BENCHMARK(BM_SaveTakeWhileTicking)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tick loop for 600 ms with nothing to save: the gap this machine gives a 30 Hz tick.
void BM_TicksWithoutASave(benchmark::State& state) {
    tavrel::dispatch::MainQueue& queue = tavrel::dispatch::mainQueue();
    double longestGap = 0, longestTurn = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::milliseconds(600);
        tickUntil(
            queue, [&] { return Clock::now() >= end; }, [] {}, longestGap, longestTurn);
    }
    state.counters["max_tick_gap_ms"] = longestGap;
}
BENCHMARK(BM_TicksWithoutASave)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveTakeOnTheMainThread(benchmark::State& state) {
    Root root;
    const std::int64_t minutes = state.range(0);
    tavrel::AudioEngine engine(static_cast<double>(minutes) + 1, tavrel::PlatformServices::system());
    fillLoop(engine, minutes * 60 * 48000);
    const fs::path target = root.path / "take.wav";
    const std::string index(2048, ' ');  // an index of a few takes
    for (auto _ : state) {
        if (!engine.exportWAV(target.string())) state.SkipWithError("the export failed");
        benchmark::DoNotOptimize(engine.waveform(64));
        if (tavrel::paths::writeFileAtomically(root.path / "index.json", index))
            state.SkipWithError("the index write failed");
    }
}
BENCHMARK(BM_SaveTakeOnTheMainThread)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
