// One frame of the guide's emblem rendered with cairo (the texture upload is not counted): the
// toast's 34 × 48 and a sheet-sized 240 × 320, at one and two pixels per point.
#include <benchmark/benchmark.h>

#include "Tavrel/guide/TRDiamond.h"

namespace {

void diamondFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const double scale = static_cast<double>(state.range(2));
    double t = 0;
    for (auto _ : state) {
        auto frame = tavrel::TRDiamond::render(w, h, scale, {1, 0, 0.502, 1}, false, tavrel::TRDiamond::angleAt(t, 3.2),
                                               tavrel::TRDiamond::bobAt(t));
        benchmark::DoNotOptimize(frame);
        t += 1.0 / 60;
    }
}
BENCHMARK(diamondFrame)->Args({34, 48, 1})->Args({34, 48, 2})->Args({240, 320, 1})->Args({240, 320, 2});

}  // namespace

BENCHMARK_MAIN();
