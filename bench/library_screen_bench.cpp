// The library screen's drawing costs: the bars of a 4096-bin shared waveform in a 300-point row,
// and one headless frame of the shared rail holding 1000 entries (each with 4096 bins), of which
// the list clipper draws only the rows on screen, each capped at one bar per pixel column.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "Tavrel/library/LibraryView.h"
#include "Tavrel/library/WavePreview.h"
#include "platform/audio/Stream.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/HeadlessFrame.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;

std::vector<float> bins(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::abs(std::sin(static_cast<float>(i) * 0.01f));
    return v;
}

void BM_WavePreview4096BinsAt300(benchmark::State& state) {
    const std::vector<float> wave = bins(4096);
    for (auto _ : state) {
        auto rects = WavePreview{.bins = wave}.bars(300, 20);
        benchmark::DoNotOptimize(rects.data());
    }
}
BENCHMARK(BM_WavePreview4096BinsAt300)->Unit(benchmark::kMicrosecond);

// The stores as the screen sees them, held in memory: a registry file of 1000 such entries would
// be over the registry's size bound.
struct NoTakes : LibraryTakeStore {
    std::vector<TavrelTake> none;
    const std::vector<TavrelTake>& takes() const override { return none; }
    fs::path dir() const override { return "/nowhere"; }
    void deleteTake(const TavrelTake&) override {}
    void importWAV(const fs::path&) override {}
    void reconcileSuite() override {}
    std::uint64_t revision() const override { return 0; }
};

struct MemoryRegistry : LibraryRegistry {
    std::vector<SuiteEntry> list;
    const std::vector<SuiteEntry>& entries() const override { return list; }
    bool hasContainer() const override { return true; }
    void loadRegistry() override {}
    std::optional<fs::path> audioURL(const SuiteEntry&) const override { return std::nullopt; }
    std::uint64_t revision() const override { return 1; }
};

void BM_SharedRailFrame1000Entries(benchmark::State& state) {
    NoTakes takes;
    MemoryRegistry registry;
    for (int i = 0; i < 1000; ++i)
        registry.list.push_back(SuiteEntry{.id = family::UUID::random(),
                                           .title = "Loop " + std::to_string(i),
                                           .owner = i % 2 ? "velmo" : "noxa",
                                           .apps = {"velmo", "noxa"},
                                           .createdAt = family::nowWholeSeconds(),
                                           .durationSec = 4,
                                           .sampleRate = 48000,
                                           .waveform = bins(4096)});
    LibraryScreen screen(
        takes, registry,
        [](double, std::string* error) -> std::unique_ptr<audio::Stream> {
            *error = "no output in the benchmark";
            return nullptr;
        },
        dispatch::mainQueue());
    screen.model().selectTab(LibraryViewModel::quorvane);
    ui::HeadlessFrame frame(ImVec2(640, 740));
    auto draw = [&] { frame.frame([&] { drawLibraryView("library", screen, {}); }); };
    draw();
    state.counters["entries"] = static_cast<double>(screen.model().visibleEntries().size());
    for (auto _ : state) draw();
}
BENCHMARK(BM_SharedRailFrame1000Entries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
