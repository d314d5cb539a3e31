// Real-time factor of the two movie exports (movie seconds per wall second), measured on the
// machine's real clock. Run pinned to two CPUs, as CI has:
//   taskset -c 0,1 build/bench/export_bench
// TAVREL_X264_PRESET overrides the preset the exports use (veryfast).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "Tavrel/video/VideoExport.h"
#include "Tavrel/video/VideoLoop.h"
#include "Tavrel/video/WaveVideoExport.h"
#include "platform/audio/AudioFile.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"

namespace fs = std::filesystem;
using namespace tavrel;
using namespace tavrel::video;

namespace {

fs::path benchRoot() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / ("tavrel-export-bench-" + media::uuidText());
        paths::setRootForTesting(r);
        return r;
    }();
    return root;
}

MovieEncoding encoding() {
    MovieEncoding e;
    if (const char* preset = std::getenv("TAVREL_X264_PRESET"); preset && *preset) e.preset = preset;
    return e;
}

fs::path wavOf(double seconds) {
    const fs::path path = benchRoot() / ("loop-" + std::to_string(seconds) + ".wav");
    if (fs::exists(path)) return path;
    std::string error;
    auto w = audio::AudioFileWriter::createWAV16(path.string(), 48000, 2, &error);
    std::vector<float> s(static_cast<size_t>(48000 * seconds) * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.4f * std::sin(2 * M_PI * 220 * (i / 2) / 48000.0) + noise(rng);
    w->write(s.data(), static_cast<int64_t>(s.size() / 2), &error);
    w->close(&error);
    return path;
}

// A full tape of camera-like noise: every slot a different picture.
std::shared_ptr<VideoLoop> fullTape(int width) {
    auto work = std::make_shared<dispatch::MainQueue>();
    auto tape = std::make_shared<VideoLoop>(width, VideoLoop::kHeight, work);
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * VideoLoop::kHeight * 4);
    for (int slot = 0; slot < VideoLoop::kSlots; ++slot) {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            const uint8_t v = static_cast<uint8_t>((i / 4 % width + slot * 3) % 256 / 2 + rng() % 64);
            bytes[i] = bytes[i + 1] = v;
            bytes[i + 2] = static_cast<uint8_t>(255 - v);
            bytes[i + 3] = 255;
        }
        tape->burn({.image = image::Image::fromBGRA(width, VideoLoop::kHeight, width * 4, bytes.data()),
                    .slot = slot,
                    .opacity = 1});
    }
    return tape;
}

void BM_TapeExport(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    auto tape = fullTape(width);
    const fs::path wav = wavOf(15.0);
    double movieSeconds = 0;
    for (auto _ : state) {
        std::string error;
        auto folder = std::make_shared<media::ExportFolder>(std::move(*media::ExportFolder::make(&error)));
        auto result = VideoExport::run(wav, *tape, 48000, folder, encoding());
        if (!std::holds_alternative<ExportedMovie>(result)) state.SkipWithError("export failed");
        movieSeconds += 15.0;
    }
    state.counters["realTimeFactor"] = benchmark::Counter(movieSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TapeExport)->Arg(252)->Arg(796)->ArgName("width")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_WaveVideo(benchmark::State& state) {
    const auto orientation =
        state.range(0) ? WaveVideoExport::Orientation::vertical : WaveVideoExport::Orientation::horizontal;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> peak(0.05f, 0.9f);
    WaveVideoExport::Spec spec{.name = "Bench loop",
                               .orientation = orientation,
                               .wave = {},
                               .audioURL = wavOf(8.0),
                               .duration = 8.0,
                               .repeats = 1};
    for (int i = 0; i < WaveVideoExport::waveBins(orientation); ++i) spec.wave.emplace_back(peak(rng), peak(rng));
    double movieSeconds = 0;
    for (auto _ : state) {
        auto result = WaveVideoExport::exportMovie(spec, benchRoot() / "wave.mp4", {}, {.encoding = encoding()});
        if (!std::holds_alternative<fs::path>(result)) state.SkipWithError("export failed");
        movieSeconds += 8.0;
    }
    state.counters["realTimeFactor"] = benchmark::Counter(movieSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveVideo)->Arg(1)->Arg(0)->ArgName("vertical")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
