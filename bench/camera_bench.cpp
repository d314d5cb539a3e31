// The camera's costs per frame: converting one 1280 × 720 YUYV buffer to BGRA (libv4lconvert to
// RGB24, then BGRA), and the live picture the face shows (the latest frame covering the tape,
// with and without the duotone tint) at the tape sizes of a portrait and a 16:9 screen.
#include <benchmark/benchmark.h>
#include <libv4l-plugin.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/VideoLoop.h"
#include "platform/camera/FrameConverter.h"
#include "platform/camera/TestPatternCamera.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/platform/camera/FakeYUYVDevice.h"

namespace tavrel {
namespace {

constexpr unsigned kW = 1280, kH = 720;

const libv4l_dev_ops& kOps = testing::FakeYUYVDevice<kW, kH>::ops;

void BM_ConvertYUYVToBGRA_1280x720(benchmark::State& state) {
    auto converter = camera::FrameConverter::make(-1, nullptr, &kOps);
    const auto source = converter ? converter->sourceFormatFor(kW, kH) : std::nullopt;
    if (!source) {
        state.SkipWithError("libv4lconvert did not start over the fixture device");
        return;
    }
    // A gradient, so the conversion is not of one repeated value.
    std::vector<std::uint8_t> yuyv(static_cast<std::size_t>(kW) * kH * 2);
    for (std::size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = static_cast<std::uint8_t>(i % 2 ? 96 + i % 64 : i % 251);
    for (auto _ : state) {
        image::ImageRef picture = converter->convert(*source, yuyv.data(), yuyv.size());
        if (!picture) state.SkipWithError("the buffer did not convert");
        benchmark::DoNotOptimize(picture);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertYUYVToBGRA_1280x720)->Unit(benchmark::kMillisecond);

// The face's live preview for one new camera frame: the tint when on, then the cover of the tape.
void BM_LivePicturePerFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const bool duotone = state.range(1) != 0;
    auto tape =
        std::make_shared<video::VideoLoop>(width, video::VideoLoop::kHeight, std::make_shared<dispatch::MainQueue>());
    // A real camera's size: the test pattern's bars drawn at 1280 × 720.
    auto canvas = *image::Canvas::make(kW, kH);
    canvas.draw(*camera::TestPatternCamera::frame(0), {kW / double(camera::TestPatternCamera::kWidth), 0, 0});
    const image::ImageRef frame = std::move(canvas).finish();
    for (auto _ : state) benchmark::DoNotOptimize(video::livePicture(*tape, frame, duotone, 0.5));
    state.SetLabel(std::to_string(width) + "x448" + (duotone ? " duotone" : ""));
}
BENCHMARK(BM_LivePicturePerFrame)
    ->ArgsProduct({{252, 796}, {0, 1}})
    ->ArgNames({"width", "duotone"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrel

BENCHMARK_MAIN();
