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
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/ShareModel.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/Tavrel/family/FamilyTestRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fillLoop(tavrel::AudioEngine& engine, std::int64_t frames) {
    tavrel::EngineTestAccess::tape(engine).ensure(frames, 3);
    for (std::int64_t i = 0; i < frames; ++i) {
        float* s = tavrel::EngineTestAccess::tape(engine).frameAt(i);
        s[0] = 0.5f * static_cast<float>(i % 480) / 480;
        s[1] = -s[0];
    }
    tavrel::EngineTestAccess::setLoopFrames(engine, frames);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The face's loop until `done()`: the main queue's due work, and `tick()` every 1/30 s. Raises
// `longestGap` to the longest gap between two ticks and `longestTurn` to the longest the main
// thread was busy at once.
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
    state.counters["max_tick_gap_ms"] = longestGap;
    state.counters["max_main_turn_ms"] = longestTurn;
    state.counters["share_ms"] = shareTime;
}
BENCHMARK(BM_ShareWAVWhileTicking)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tick loop for 600 ms with nothing to share: the gap this machine gives a 30 Hz tick.
void BM_TicksWithoutAShare(benchmark::State& state) {
    tavrel::dispatch::MainQueue& queue = tavrel::dispatch::mainQueue();
    double longestGap = 0, longestTurn = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::milliseconds(600);
        tickUntil(
            queue, [&] { return Clock::now() >= end; }, [] {}, longestGap, longestTurn);
    }
    state.counters["max_tick_gap_ms"] = longestGap;
}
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
