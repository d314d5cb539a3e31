// Render-pass throughput: frames per second and ns per stereo frame for the looper's four
// everyday situations at small, default and largest buffer sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"

namespace {

using namespace tavrel;

// A sine precomputed once, so the benchmark measures the pass and not std::sin.
struct SineInput : audio::InputPull {
    std::vector<float> table = std::vector<float>(4096);
    SineInput() {
        for (size_t i = 0; i < table.size(); ++i) table[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    }
    audio::OSStatus renderInput(audio::AudioUnitRenderActionFlags*, const audio::AudioTimeStamp*, uint32_t, uint32_t n,
                                audio::AudioBufferList* list) override {
        std::copy_n(table.data(), n, static_cast<float*>(list->buffers[0].data));
        std::copy_n(table.data(), n, static_cast<float*>(list->buffers[1].data));
        return audio::noErr;
    }
};

enum Situation { Monitoring, Looping, OverdubForwards, OverdubBackwards };

void renderPass(benchmark::State& state, Situation situation) {
    const auto n = static_cast<uint32_t>(state.range(0));
    AudioEngine engine(1.0);
    SineInput input;
    engine.loop.ensure(0, 2);
    engine.remoteIO.store(&input);
    engine.alive.store(true);
    if (situation != Monitoring) engine.loopFrames.store(10 * 48000);  // a ten-second loop
    if (situation == OverdubForwards || situation == OverdubBackwards) engine.setLayering(true);
    engine.reversed.store(situation == OverdubBackwards);

    std::vector<float> left(n), right(n);
    audio::AudioBuffer buffers[2] = {{1, n * 4, left.data()}, {1, n * 4, right.data()}};
    audio::AudioBufferList list{2, buffers};
    audio::AudioTimeStamp ts;
    for (auto _ : state) {
        AudioEngine::renderCallback(&engine, nullptr, &ts, 0, n, &list);
        benchmark::DoNotOptimize(left.data());
    }
    const double frames = static_cast<double>(state.iterations()) * n;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(renderPass, monitoring_no_loop, Monitoring)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, looping, Looping)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, overdub_forwards, OverdubForwards)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, overdub_backwards, OverdubBackwards)->Arg(64)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
