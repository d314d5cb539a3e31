// The video tape's costs: burns per blend and tape size, a cell burn, a regrid of 360 slots,
// the waveform painter on a portrait frame, and the tape's resident memory.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/VideoLoop.h"
#include "Tavrel/video/WavePainter.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel::video {
namespace {

// A camera frame with some structure, so scaling has work to do.
image::ImageRef cameraFrame(int width = 1280, int height = 720) {
    auto canvas = *image::Canvas::make(width, height);
    canvas.clear({0.2, 0.4, 0.6, 1});
    for (int i = 0; i < 16; ++i)
        canvas.fillRect({i * width / 16.0, 0, width / 32.0, double(height)}, {0.9, 0.1 * (i % 8), 0.3, 1});
    return std::move(canvas).finish();
}

std::shared_ptr<VideoLoop> tapeOf(int width) {
    return std::make_shared<VideoLoop>(width, VideoLoop::kHeight, std::make_shared<dispatch::MainQueue>());
}

// kB from /proc/self/status ("VmRSS", "VmHWM").
double statusKB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
    return 0;
}

void BM_FullFrameBurn(benchmark::State& state) {
    const auto tape = tapeOf(static_cast<int>(state.range(0)));
    const auto blend = static_cast<BurnBlend>(state.range(1));
    const auto frame = cameraFrame();
    tape->burn({.image = frame, .slot = 0});  // a prior picture to blend over
    for (auto _ : state) benchmark::DoNotOptimize(tape->burn({.image = frame, .slot = 0, .blend = blend}));
    state.SetLabel(std::string(rawValue(blend)) + " " + std::to_string(tape->width) + "x448");
}
BENCHMARK(BM_FullFrameBurn)
    ->ArgsProduct({{252, 796}, {0, 1, 2, 3}})
    ->ArgNames({"width", "blend"})
    ->Unit(benchmark::kMillisecond);

void BM_CellBurn(benchmark::State& state) {
    const auto tape = tapeOf(796);
    const auto frame = cameraFrame();
    const Cell cell{cellRect(4, 3), false};
    tape->burn({.image = frame, .slot = 0});
    for (auto _ : state) benchmark::DoNotOptimize(tape->burn({.image = frame, .slot = 0, .cell = cell}));
}
BENCHMARK(BM_CellBurn)->Unit(benchmark::kMillisecond);

// Fills every slot with a picture of its own (no backfill sharing): the worst case.
void fillTape(VideoLoop& tape, const image::ImageRef& frame) {
    for (int slot = 0; slot < VideoLoop::kSlots; ++slot) {
        tape.forgetLastBurnedSlot();
        tape.burn({.image = frame, .slot = slot});
    }
}

void BM_Regrid360(benchmark::State& state) {
    const auto tape = tapeOf(static_cast<int>(state.range(0)));
    fillTape(*tape, cameraFrame());
    for (auto _ : state) tape->regrid(Anchor::topRight, 2.0 / 3);
}
BENCHMARK(BM_Regrid360)->Arg(252)->Arg(796)->ArgName("width")->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory of a full 16:9 tape, and the peak while it regrids (VmHWM reset first).
void BM_TapeMemory(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const double before = statusKB("VmRSS");
        auto tape = tapeOf(796);
        fillTape(*tape, cameraFrame());
        const double full = statusKB("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
        state.ResumeTiming();
        tape->regrid(Anchor::topRight, 2.0 / 3);
        state.PauseTiming();
        state.counters["tapeMB"] = (full - before) / 1024;
        state.counters["regridPeakMB"] = (statusKB("VmHWM") - before) / 1024;
        tape.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TapeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WavePainter180Bins(benchmark::State& state) {
    std::vector<std::pair<float, float>> wave(180);
    for (int i = 0; i < 180; ++i) wave[i] = {0.1f + 0.005f * (i % 90), 0.08f + 0.004f * (i % 70)};
    ScrubHeat heat;
    heat.update(180, true, true, ScrubHeat::Instant{}, 0.3);
    auto canvas = *image::Canvas::make(1080, 1920);
    for (auto _ : state) {
        canvas.clear();
        WavePainter::draw(canvas, wave, heat, true, {0, 0, 1080, 1920});
    }
}
BENCHMARK(BM_WavePainter180Bins)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrel::video

BENCHMARK_MAIN();
