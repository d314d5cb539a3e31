// Start-up: time and resident memory until the first frame can be drawn (the app's services
// built), with the installed LV2 plug-ins scanned before it (as the app once did) or after it on
// the component worker (as it does now), and the time until that catalogue is ready.
// Run one case per process so resident memory is not shared between them:
//   startup_bench --benchmark_filter=ScanBeforeFirstFrame
//   startup_bench --benchmark_filter=ScanAfterFirstFrame
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/AppServices.h"
#include "platform/defaults/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/units/Lv2Catalog.h"

namespace {

double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

tavrel::AppServices::Config config() {
    static const std::filesystem::path root = [] {
        char name[] = "/tmp/tavrel-startup-XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
    tavrel::paths::setRootForTesting(root);
    return {.settings = std::make_shared<tavrel::defaults::MemorySettings>(),
            .appGroup = nullptr,
            .appVersion = "1.0.1",
            .catalogue = [] { return tavrel::units::lv2Components(tavrel::units::Lv2World::shared()); }};
}

// One start per process: the scan fills process-wide caches (lilv, the plug-ins' libraries).
void ScanBeforeFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const double before = residentMiB();
        const auto start = std::chrono::steady_clock::now();
        tavrel::AppServices services(config(), tavrel::PlatformServices::system());
        const size_t plugins = tavrel::units::Lv2World::shared().plugins().size();  // on this thread
        state.counters["first_frame_s"] = secondsSince(start);
        state.counters["rss_first_frame_MiB"] = residentMiB();
        state.counters["rss_before_MiB"] = before;
        state.counters["plugins"] = double(plugins);
    }
}
BENCHMARK(ScanBeforeFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void ScanAfterFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const double before = residentMiB();
        const auto start = std::chrono::steady_clock::now();
        tavrel::AppServices services(config(), tavrel::PlatformServices::system());
        state.counters["first_frame_s"] = secondsSince(start);
        state.counters["rss_first_frame_MiB"] = residentMiB();
        services.loadCatalogue();
        std::promise<void> ready;
        services.engine().effectChain().components().whenCatalogueReady([&] { ready.set_value(); });
        ready.get_future().wait();
        state.counters["catalogue_ready_s"] = secondsSince(start);
        state.counters["rss_catalogue_MiB"] = residentMiB();
        state.counters["rss_before_MiB"] = before;
        state.counters["plugins"] = double(tavrel::units::Lv2World::shared().plugins().size());
    }
}
BENCHMARK(ScanAfterFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
