// Sharing a ten-minute loop as a WAV while the face ticks at 30 Hz: the longest gap between two
// ticks of the main thread (max_tick_gap_ms), the longest the main thread was busy at once
// (max_main_turn_ms) and the time from the press to the share sheet's file (share_ms).
// BM_ExportWAVOnTheMainThread is the export made the old way, on the calling thread: no tick runs
// during it, so its whole time is one gap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/ShareModel.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "TickGap.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/Tavrel/family/FamilyTestRoot.h"

namespace {

namespace fs = std::filesystem;
using tavrel::bench::Clock;
using tavrel::bench::fillLoop;
using tavrel::bench::ms;
using tavrel::bench::tickUntil;

struct Sharing {
    tavrel::testing::TempRoot root;
    tavrel::defaults::MemorySettings store, shared;
    tavrel::QuorVaneShared registry;
    tavrel::dispatch::MainQueue& queue = tavrel::dispatch::mainQueue();
    tavrel::TavrelLibrary library{shared, registry, queue};
    tavrel::TRTrainingStore training{tavrel::TRTraining::tracks(), shared, std::nullopt, "1.0.1", queue};
    tavrel::AudioEngine engine;
    std::unique_ptr<tavrel::ShareModel> model;

    explicit Sharing(std::int64_t minutes)
        : engine(static_cast<double>(minutes) + 1, tavrel::PlatformServices::system()) {
        fillLoop(engine, minutes * 60 * 48000);
        model = std::make_unique<tavrel::ShareModel>(
            tavrel::ShareModel::Deps{.engine = engine,
                                     .mainQueue = queue,
                                     .store = store,
                                     .library = library,
                                     .training = training,
                                     .tape = tavrel::video::VideoLoop::make(1.6, nullptr),
                                     .services = {}});
    }
};

void BM_ShareWAVWhileTicking(benchmark::State& state) {
    Sharing s(state.range(0));
    double longestGap = 0, longestTurn = 0, shareTime = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        s.model->systemShareWAV();
        // The face's tick reads the waveform.
        tickUntil(
            s.queue, [&] { return s.model->shareItem().has_value(); },
            [&] { benchmark::DoNotOptimize(s.engine.waveform(180)); }, longestGap, longestTurn);
        shareTime = std::max(shareTime, ms(Clock::now() - began));
        state.PauseTiming();
        s.model->shareSheetClosed();  // its folder goes
        state.ResumeTiming();
    }
    tavrel::bench::reportTickGaps(state, longestGap, longestTurn);
    state.counters["share_ms"] = shareTime;
}
BENCHMARK(BM_ShareWAVWhileTicking)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tick loop for 600 ms with nothing to share: the gap this machine gives a 30 Hz tick.
void BM_TicksWithoutAShare(benchmark::State& state) { tavrel::bench::idleTickGap(state); }
BENCHMARK(BM_TicksWithoutAShare)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportWAVOnTheMainThread(benchmark::State& state) {
    Sharing s(state.range(0));
    const fs::path target = s.root.path / "Tavrel Loop.wav";
    for (auto _ : state)
        if (!s.engine.exportWAV(target.string())) state.SkipWithError("the export failed");
}
BENCHMARK(BM_ExportWAVOnTheMainThread)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
