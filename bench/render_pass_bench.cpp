// Render-pass throughput: ns per stereo frame for the looper's four everyday situations at
// small, default and largest buffer sizes, each against a memcpy of the bytes the pass moves.
//
// The pass touches 32 bytes per stereo frame: it reads the input (8) and the tape (8) and
// writes the tape (8) and the output (8). The `memcpy` case copies 32 bytes per frame with four
// memcpys of 8 bytes per frame each, walking the same ten-second loop: the input into the
// engine's input scratch (the input read), the tape under the playhead into a scratch (the tape read),
// the input scratch onto the tape (the tape write), and that scratch into the output buffers
// (the output). Every other case gets an `x_memcpy` column: its time over that one's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"

namespace {

using namespace tavrel;

constexpr int64_t kLoopFrames = 10 * 48000;  // a ten-second loop, all in the tape's first chunk

// A sine precomputed once, so the benchmark measures the pass and not std::sin; the device
// hands it as both input channels.
struct SineInput {
    std::vector<float> table = std::vector<float>(4096);
    SineInput() {
        for (size_t i = 0; i < table.size(); ++i) table[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    }
    const float* const channels[2] = {table.data(), table.data()};
};

enum Situation { Monitoring, Looping, OverdubForwards, OverdubBackwards };

void setTimePerFrame(benchmark::State& state, uint32_t n) {
    const double frames = static_cast<double>(state.iterations()) * n;
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void renderPass(benchmark::State& state, Situation situation) {
    const auto n = static_cast<uint32_t>(state.range(0));
    AudioEngine engine(1.0, tavrel::PlatformServices::system());
    SineInput input;
    EngineTestAccess::tape(engine).ensure(0, 2);
    EngineTestAccess::attachUnit(engine, true);
    if (situation != Monitoring) EngineTestAccess::setLoopFrames(engine, kLoopFrames);
    if (situation == OverdubForwards || situation == OverdubBackwards) engine.setLayering(true);
    engine.setReversed(situation == OverdubBackwards);

    std::vector<float> left(n), right(n);
    float* const out[2] = {left.data(), right.data()};
    for (auto _ : state) {
        AudioEngine::renderCallback(&engine, input.channels, 2, out, n);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    setTimePerFrame(state, n);
}

// The floor: 32 bytes per frame copied by memcpy over the same tape and buffer sizes.
void memcpyReference(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    AudioEngine engine(1.0, tavrel::PlatformServices::system());
    SineInput input;
    EngineTestAccess::tape(engine).ensure(0, 2);
    std::vector<float> inL(n), inR(n), read(2 * size_t{n}), left(n), right(n);
    float* tape = EngineTestAccess::tape(engine).chunk(0);
    int64_t pos = 0;
    for (auto _ : state) {
        // The input read: 8 bytes per frame.
        std::memcpy(inL.data(), input.table.data(), n * sizeof(float));
        std::memcpy(inR.data(), input.table.data(), n * sizeof(float));
        // The run is split at the loop's seam, as the pass splits it.
        for (uint32_t done = 0; done < n;) {
            const auto run = static_cast<uint32_t>(std::min<int64_t>(n - done, kLoopFrames - pos));
            float* frames = tape + 2 * pos;
            // The tape read (8 bytes per frame), then the tape write (8): the scratch's two
            // sides laid end to end over the run's interleaved frames.
            std::memcpy(read.data() + 2 * size_t{done}, frames, 2 * size_t{run} * sizeof(float));
            std::memcpy(frames, inL.data() + done, run * sizeof(float));
            std::memcpy(frames + run, inR.data() + done, run * sizeof(float));
            done += run;
            pos = pos + run == kLoopFrames ? 0 : pos + run;
        }
        // The output: 8 bytes per frame.
        std::memcpy(left.data(), read.data(), n * sizeof(float));
        std::memcpy(right.data(), read.data() + n, n * sizeof(float));
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::DoNotOptimize(tape);
        benchmark::ClobberMemory();
    }
    setTimePerFrame(state, n);
}

// Prints each case's time as a multiple of the memcpy case of the same buffer size (which the
// registration order runs first).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown = runs;
        for (Run& run : shown) {
            // A ratio of spreads means nothing: only single runs, means and medians get one.
            if (run.error_occurred || run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
            const double perIteration = run.GetAdjustedRealTime();
            const auto framesEnd = run.benchmark_name().rfind('/');
            const std::string frames = run.benchmark_name().substr(framesEnd + 1);
            if (run.benchmark_name().rfind("memcpy", 0) == 0) {
                memcpyTime_[frames] = perIteration;
            } else if (auto it = memcpyTime_.find(frames); it != memcpyTime_.end() && it->second > 0) {
                run.counters["x_memcpy"] = benchmark::Counter(perIteration / it->second);
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }

private:
    std::map<std::string, double> memcpyTime_;  // per buffer size
};

}  // namespace

BENCHMARK(memcpyReference)->Name("memcpy")->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, monitoring_no_loop, Monitoring)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, looping, Looping)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, overdub_forwards, OverdubForwards)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(renderPass, overdub_backwards, OverdubBackwards)->Arg(64)->Arg(256)->Arg(4096);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
