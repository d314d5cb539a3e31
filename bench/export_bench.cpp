// Real-time factor of the two movie exports (movie seconds per wall second), measured on the
// machine's real clock. Run pinned to two CPUs, as CI has:
//   taskset -c 0,1 build/bench/export_bench
// TAVREL_X264_PRESET and TAVREL_X264_THREADS override the encoder's preset and threads.
// megabitsPerSecond is a tape movie's size per second. cpuPerMovieSecond is the whole
// process's CPU time (drawing, conversion, the encoder's threads) per movie second: on a
// machine shared with other work the wall clock says little, and two idle CPUs can reach at
// most 2 / cpuPerMovieSecond.
// BM_FFmpegReference runs ffmpeg itself on the same movie sizes and lengths (its testsrc2
// pattern, libx264 ultrafast, two threads) and reports the same counters for the child process:
// on a busy machine the ratios of cpuPerMovieSecond within one run are what compare.
// BM_FFmpegTapeReference has ffmpeg do the tape's own job (a noisy tape-sized picture, tripled,
// encoded under the same ceiling): the encoder's floor for BM_TapeExport.
// TAVREL_EXPORT_BENCH_SECONDS shortens every movie (the tape's and the wave video's) to that
// many seconds, for runs under callgrind, whose instruction counts do not depend on the load:
//   TAVREL_EXPORT_BENCH_SECONDS=0.5 valgrind --tool=callgrind build/bench/export_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "Tavrel/video/ScrubHeat.h"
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

// Everything the benchmark writes (the WAVs, the export folders) lives under one folder that
// exists before the first write and goes at exit.
struct BenchRoot {
    fs::path path = fs::temp_directory_path() / ("tavrel-export-bench-" + media::uuidText());
    BenchRoot() {
        fs::create_directories(path);
        paths::setRootForTesting(path);
    }
    ~BenchRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& benchRoot() {
    static const BenchRoot root;
    return root.path;
}

// CPU seconds the whole process used so far, every thread counted.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, double movieSeconds, double cpuSeconds) {
    state.counters["realTimeFactor"] = benchmark::Counter(movieSeconds, benchmark::Counter::kIsRate);
    state.counters["cpuPerMovieSecond"] = movieSeconds > 0 ? cpuSeconds / movieSeconds : 0;
}

// `seconds`, or the shorter length TAVREL_EXPORT_BENCH_SECONDS asks for.
double movieLength(double seconds) {
    const char* text = std::getenv("TAVREL_EXPORT_BENCH_SECONDS");
    const double asked = text ? std::atof(text) : 0;
    return asked > 0 ? std::min(asked, seconds) : seconds;
}

MovieEncoding encoding() {
    MovieEncoding e;
    if (const char* preset = std::getenv("TAVREL_X264_PRESET"); preset && *preset) e.preset = preset;
    if (const char* threads = std::getenv("TAVREL_X264_THREADS"); threads && *threads) e.threads = std::atoi(threads);
    return e;
}

// A loop of a tone under noise; none with `error` set when the file cannot be written.
std::optional<fs::path> wavOf(double seconds, std::string* error) {
    const fs::path path = benchRoot() / ("loop-" + std::to_string(seconds) + ".wav");
    if (fs::exists(path)) return path;
    auto w = audio::AudioFileWriter::createWAV16(path.string(), 48000, 2, error);
    if (!w) return std::nullopt;
    std::vector<float> s(static_cast<size_t>(48000 * seconds) * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.4f * std::sin(2 * M_PI * 220 * (i / 2) / 48000.0) + noise(rng);
    if (!w->write(s.data(), static_cast<int64_t>(s.size() / 2), error) || !w->close(error)) return std::nullopt;
    return path;
}

// A full tape, every slot a different picture: a gradient that moves from slot to slot under
// per-pixel noise of `noise` levels. 64 levels is the encoder's worst case; a webcam's sensor
// noise is nearer 6.
// Only the slots a movie of `seconds` shows are drawn: the rest would cost the set-up alone.
std::shared_ptr<VideoLoop> fullTape(int width, int noise, double seconds) {
    auto work = std::make_shared<dispatch::MainQueue>();
    auto tape = std::make_shared<VideoLoop>(width, VideoLoop::kHeight, work);
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * VideoLoop::kHeight * 4);
    const int shown =
        std::min(VideoLoop::kSlots, static_cast<int>(std::ceil(seconds * VideoLoop::kSlotsPerSecond)) + 1);
    for (int slot = 0; slot < shown; ++slot) {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            const auto v = static_cast<uint8_t>((i / 4 % width + slot * 3) % 256 / 2 + rng() % noise);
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
    const double seconds = movieLength(15.0);
    auto tape = fullTape(width, static_cast<int>(state.range(1)), seconds);
    std::string error;
    const auto wav = wavOf(seconds, &error);
    if (!wav) return state.SkipWithError(("no WAV: " + error).c_str());
    double movieSeconds = 0, cpuSeconds = 0, bits = 0;
    for (auto _ : state) {
        const double cpuBefore = processCPUSeconds();
        auto folder = media::ExportFolder::make(&error);
        if (!folder) return state.SkipWithError(error.c_str());
        auto result =
            VideoExport::run(*wav, *tape, 48000, std::make_shared<media::ExportFolder>(std::move(*folder)), encoding());
        if (auto* failure = std::get_if<VideoExport::Failure>(&result))
            return state.SkipWithError(failure->description().c_str());
        cpuSeconds += processCPUSeconds() - cpuBefore;
        movieSeconds += seconds;
        std::error_code ignored;
        bits += 8.0 * static_cast<double>(fs::file_size(std::get<ExportedMovie>(result).file, ignored));
    }
    report(state, movieSeconds, cpuSeconds);
    state.counters["megabitsPerSecond"] = movieSeconds > 0 ? bits / movieSeconds / 1e6 : 0;
}
// Both tape widths under heavy and light noise, each once: the same cases for the export and for
// ffmpeg doing its job.
void tapeCases(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{252, 796}, {64, 6}})
        ->ArgNames({"width", "noise"})
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
}
BENCHMARK(BM_TapeExport)->Apply(tapeCases);

// An 8 s loop of random peaks, once.
WaveVideoExport::Spec waveSpec(WaveVideoExport::Orientation orientation, const fs::path& wav, double seconds) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> peak(0.05f, 0.9f);
    WaveVideoExport::Spec spec{.name = "Bench loop",
                               .orientation = orientation,
                               .wave = {},
                               .audioURL = wav,
                               .duration = seconds,
                               .repeats = 1};
    for (int i = 0; i < WaveVideoExport::waveBins(orientation); ++i) spec.wave.emplace_back(peak(rng), peak(rng));
    return spec;
}

void BM_WaveVideo(benchmark::State& state) {
    const auto orientation =
        state.range(0) ? WaveVideoExport::Orientation::vertical : WaveVideoExport::Orientation::horizontal;
    std::string error;
    const double seconds = movieLength(8.0);
    const auto wav = wavOf(seconds, &error);
    if (!wav) return state.SkipWithError(("no WAV: " + error).c_str());
    const WaveVideoExport::Spec spec = waveSpec(orientation, *wav, seconds);
    double movieSeconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        const double cpuBefore = processCPUSeconds();
        auto folder = media::ExportFolder::make(&error);
        if (!folder) return state.SkipWithError(error.c_str());
        auto result = WaveVideoExport::exportMovie(spec, folder->path() / WaveVideoExport::fileName(spec.name), {},
                                                   {.encoding = encoding()});
        if (auto* failure = std::get_if<WaveVideoExport::Failure>(&result))
            return state.SkipWithError(failure->description().c_str());
        cpuSeconds += processCPUSeconds() - cpuBefore;
        movieSeconds += seconds;
    }
    report(state, movieSeconds, cpuSeconds);
}
BENCHMARK(BM_WaveVideo)->Arg(1)->Arg(0)->ArgName("vertical")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The wave video's drawing alone, one frame at a time into a plain buffer: what the video pump
// spends before the conversion and the encoder.
void BM_WaveFrameDraw(benchmark::State& state) {
    const auto orientation =
        state.range(0) ? WaveVideoExport::Orientation::vertical : WaveVideoExport::Orientation::horizontal;
    const WaveVideoExport::Spec spec = waveSpec(orientation, {}, 8.0);
    const auto [width, height] = WaveVideoExport::frameSize(orientation);
    // After the first frame it holds an earlier one, as the writer's pictures do.
    struct Buffer final : WaveVideoExport::FrameTarget {
        std::vector<uint8_t> bytes;
        int width, height;
        bool held = false;
        Buffer(int w, int h) : bytes(static_cast<size_t>(w) * h * 4), width(w), height(h) {}
        media::FramePixels pixels() override { return {bytes.data(), width, height, width * 4, held}; }
        bool append(int64_t, media::ChangedRows) override { return held = true; }
    } buffer(width, height);
    const image::ImageRef title = WaveVideoExport::titleCard(spec, width, height);
    const int64_t frames = WaveVideoExport::frameCount(spec.duration, spec.repeats);
    ScrubHeat heat;
    WaveVideoExport::FrameCounter counter;
    for (auto _ : state) {
        if (counter.value == frames) counter.value = 0;
        if (!WaveVideoExport::renderFrame(counter, frames, heat, spec, buffer, title, width, height, spec.duration, {}))
            return state.SkipWithError("the frame was not drawn");
    }
}
BENCHMARK(BM_WaveFrameDraw)->Arg(1)->Arg(0)->ArgName("vertical")->Unit(benchmark::kMillisecond);

// CPU seconds of the children waited for so far.
double childrenCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `command` (ffmpeg) for `seconds` of movie per iteration and reports its CPU as the
// exports' counters.
void runReference(benchmark::State& state, const std::string& command, double seconds) {
    double movieSeconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        const double cpuBefore = childrenCPUSeconds();
        if (std::system(command.c_str()) != 0) return state.SkipWithError(("ffmpeg failed: " + command).c_str());
        cpuSeconds += childrenCPUSeconds() - cpuBefore;
        movieSeconds += seconds;
    }
    report(state, movieSeconds, cpuSeconds);
}

// ffmpeg's own pattern encoded at one movie size: width, height, frames per second, seconds.
void BM_FFmpegReference(benchmark::State& state) {
    const auto width = state.range(0), height = state.range(1), rate = state.range(2);
    const double seconds = movieLength(static_cast<double>(state.range(3)));
    const fs::path out = benchRoot() / "reference.mp4";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=" + std::to_string(rate) + " -t " +
                                std::to_string(seconds) +
                                " -c:v libx264 -preset ultrafast -threads 2 -pix_fmt yuv420p '" + out.string() + "'";
    runReference(state, command, seconds);
}
// The tapes (252 and 796 wide, tripled), then the wave videos (vertical, horizontal).
BENCHMARK(BM_FFmpegReference)
    ->Args({756, 1344, 24, 15})
    ->Args({2388, 1344, 24, 15})
    ->Args({1080, 1920, 30, 8})
    ->Args({1920, 1080, 30, 8})
    ->ArgNames({"width", "height", "fps", "seconds"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The tape's own job done by ffmpeg alone: a tape-sized picture under per-pixel noise of
// `noise` levels each frame, scaled to three times its size (bilinear), encoded by libx264
// ultrafast on two threads under the tape's bit-rate ceiling. What the encoder costs on such a
// picture is the floor of BM_TapeExport with the same arguments.
void BM_FFmpegTapeReference(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = VideoLoop::kHeight;
    const int movieWidth = VideoExport::kScale * width, movieHeight = VideoExport::kScale * height;
    const double seconds = movieLength(15.0);
    const int64_t ceiling = VideoExport::maxBitRate(movieWidth, movieHeight);
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x808080:size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=" + std::to_string(VideoLoop::kSlotsPerSecond) +
        ",format=yuv444p,noise=alls=" + std::to_string(state.range(1)) + ":allf=t+u -t " + std::to_string(seconds) +
        " -vf scale=" + std::to_string(movieWidth) + ":" + std::to_string(movieHeight) +
        ":flags=bilinear,format=yuv420p -c:v libx264 -preset ultrafast -threads 2 -maxrate " + std::to_string(ceiling) +
        " -bufsize " + std::to_string(2 * ceiling) + " '" + (benchRoot() / "tape-reference.mp4").string() + "'";
    runReference(state, command, seconds);
}
BENCHMARK(BM_FFmpegTapeReference)->Apply(tapeCases);

}  // namespace

BENCHMARK_MAIN();
