// The take library's costs: the waveform bins of a long imported file (time, and the heap it
// holds at its peak, which stays at one block of frames whatever the file's length), and an
// autosave of a one-minute loop (WAV export, waveform, index write; staging runs off the clock).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "Tavrel/library/WaveformBins.h"
#include "platform/audio/AudioFile.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"
#include "tests/Tavrel/family/FamilyTestRoot.h"

namespace {

// The heap in use and its high-water mark, counted by the operator new below.
std::atomic<std::int64_t> heapNow{0}, heapPeak{0};

void* counted(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::int64_t now = heapNow += static_cast<std::int64_t>(size);
    for (std::int64_t peak = heapPeak.load(); now > peak && !heapPeak.compare_exchange_weak(peak, now);) {}
    return static_cast<char*>(block) + 16;
}

void uncounted(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    heapNow -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
    std::free(block);
}

namespace fs = std::filesystem;

using Root = tavrel::testing::TempRoot;

// Ten minutes of 16-bit stereo at 48 kHz: a slow sweep of levels, so every bin differs.
fs::path tenMinuteFile(const fs::path& folder) {
    const fs::path file = folder / "ten-minutes.wav";
    std::string error;
    auto writer = tavrel::audio::AudioFileWriter::createWAV16(file.string(), 48000, 2, &error);
    std::vector<float> block(2 * 48000);
    for (int second = 0; second < 600; ++second) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? -0.5f : 0.5f) * float(second % 10) / 10;
        writer->write(block.data(), 48000, &error);
    }
    writer->close(&error);
    return file;
}

void BM_WaveformBinsTenMinuteStereo(benchmark::State& state) {
    Root root;
    const fs::path file = tenMinuteFile(root.path);
    std::int64_t peakAbove = 0;
    for (auto _ : state) {
        std::string error;
        auto reader = tavrel::audio::AudioFileReader::open(file.string(), &error);
        const std::int64_t before = heapNow.load();
        heapPeak = before;
        auto bins = tavrel::waveformBins(*reader, 64);
        benchmark::DoNotOptimize(bins.data());
        peakAbove = std::max(peakAbove, heapPeak.load() - before);
    }
    state.counters["heap_peak_bytes"] = static_cast<double>(peakAbove);
    state.counters["block_bytes"] = static_cast<double>(tavrel::kWaveformBlockFrames * 2 * sizeof(float));
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_WaveformBinsTenMinuteStereo)->Unit(benchmark::kMillisecond);

void BM_SaveCurrentSixtySecondLoop(benchmark::State& state) {
    Root root;
    tavrel::defaults::MemorySettings settings;
    tavrel::QuorVaneShared registry;
    tavrel::TavrelLibrary library(settings, registry, tavrel::dispatch::mainQueue());
    tavrel::AudioEngine engine(2.0, tavrel::PlatformServices::system());
    const std::int64_t frames = 60 * 48000;
    tavrel::EngineTestAccess::tape(engine).ensure(frames, 3);
    for (std::int64_t i = 0; i < frames; ++i) {
        float* s = engine.tape().frameAt(i);
        s[0] = 0.25f;
        s[1] = -0.25f;
    }
    tavrel::EngineTestAccess::setLoopFrames(engine, frames);
    for (auto _ : state) {
        if (!library.saveCurrentNow(engine)) state.SkipWithError("saveCurrent failed");
        state.PauseTiming();
        library.waitForStaging();
        tavrel::dispatch::mainQueue().pump();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveCurrentSixtySecondLoop)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

BENCHMARK_MAIN();
