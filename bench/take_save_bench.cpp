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
#include "Tavrel/library/TavrelLibrary.h"
#include "TickGap.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "tests/Tavrel/family/FamilyTestRoot.h"

namespace {

namespace fs = std::filesystem;
using tavrel::bench::Clock;
using tavrel::bench::fillLoop;
using tavrel::bench::ms;
using tavrel::bench::tickUntil;

using Root = tavrel::testing::TempRoot;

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
    tavrel::bench::reportTickGaps(state, longestGap, longestTurn);
    state.counters["save_ms"] = saveTime;
}
BENCHMARK(BM_SaveTakeWhileTicking)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tick loop for 600 ms with nothing to save: the gap this machine gives a 30 Hz tick.
void BM_TicksWithoutASave(benchmark::State& state) { tavrel::bench::idleTickGap(state); }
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
