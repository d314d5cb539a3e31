// The library screen's drawing costs: the bars of a 4096-bin shared waveform in a 300-point row,
// and one headless frame of the shared rail holding 1000 entries (each with 4096 bins), of which
// the list clipper draws only the rows on screen.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "Tavrel/library/LibraryView.h"
#include "Tavrel/library/WaveBars.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"
#include "platform/ui/HeadlessFrame.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;

std::vector<float> bins(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::abs(std::sin(static_cast<float>(i) * 0.01f));
    return v;
}

void BM_BarRects4096BinsAt300(benchmark::State& state) {
    const std::vector<float> wave = bins(4096);
    for (auto _ : state) {
        auto rects = barRects(wave, 300, 20);
        benchmark::DoNotOptimize(rects.data());
    }
}
BENCHMARK(BM_BarRects4096BinsAt300)->Unit(benchmark::kMicrosecond);

void BM_SharedRailFrame1000Entries(benchmark::State& state) {
    char name[] = "/tmp/tavrel-screen-bench-XXXXXX";
    const fs::path root = ::mkdtemp(name);
    paths::setRootForTesting(root);
    {
        defaults::MemorySettings settings;
        QuorVaneShared registry;
        std::vector<SuiteEntry> entries;
        for (int i = 0; i < 1000; ++i) {
            SuiteEntry e{.id = family::UUID::random(),
                         .title = "Loop " + std::to_string(i),
                         .owner = i % 2 ? "velmo" : "noxa",
                         .apps = {"velmo", "noxa"},
                         .createdAt = family::nowWholeSeconds(),
                         .durationSec = 4,
                         .sampleRate = 48000,
                         .waveform = bins(4096)};
            e.wavName = QuorVaneShared::stagedName(e.id);
            entries.push_back(std::move(e));
        }
        registry.setEntries(std::move(entries));
        registry.saveRegistry();
        TavrelLibrary library(settings, registry);
        LibraryScreen screen(library, registry, [](double, std::string* error) -> std::unique_ptr<audio::Stream> {
            *error = "no output in the bench";
            return nullptr;
        });
        screen.model().selectTab(LibraryViewModel::quorvane);
        ui::HeadlessFrame frame(ImVec2(640, 740));
        auto draw = [&] { frame.frame([&] { drawLibraryView("library", screen, {}); }); };
        draw();  // appears: the registry loads once
        library.waitForStaging();
        dispatch::mainQueue().pump();
        state.counters["entries"] = static_cast<double>(screen.model().visibleEntries().size());
        for (auto _ : state) draw();
    }
    paths::setRootForTesting({});
    fs::remove_all(root);
}
BENCHMARK(BM_SharedRailFrame1000Entries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
