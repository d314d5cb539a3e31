// Start-up with a saved chain of two LV2 effects (MDA Delay, then x42's peak limiter) and the
// whole installed catalogue: the seconds from the first frame (the scan just started, the chain
// restored) until both slots are loaded and render, and until the catalogue is ready.
//   WithoutPlaces: nothing remembered (a first launch): the slots wait for the whole scan.
//   WithPlaces: the places an earlier scan wrote: the slots load from their own bundles.
// Run one case per process: the scan fills process-wide state (lilv's worlds, the libraries).
//   fx_restore_bench --benchmark_filter=WithoutPlaces
//   fx_restore_bench --benchmark_filter=WithPlaces
// LV2_PATH unset reads every installed bundle (scripts/packages/survey.txt installs them all).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "BenchMainQueue.h"
#include "Tavrel/engine/ComponentID.h"
#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InputFXChainState.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Places.h"
#include "platform/units/SystemUnits.h"

namespace {

using tavrel::InputFXChain;
using tavrel::bench::MainQueue;
namespace units = tavrel::units;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The saved chain, with the codes a whole scan gives; `places` written from that scan when set.
tavrel::FXChainState savedChain(const std::filesystem::path* places, size_t* plugins) {
    units::Lv2World scan;  // a world of its own: the measured start makes fresh ones
    *plugins = scan.plugins().size();
    tavrel::FXChainState chain;
    chain.crossfade = 1;
    int slot = 0;
    for (const char* uri : {"http://drobilla.net/plugins/mda/Delay", "http://gareus.org/oss/lv2/dpl#stereo"}) {
        auto p = std::find_if(scan.plugins().begin(), scan.plugins().end(), [&](auto& e) { return e.uri == uri; });
        if (p == scan.plugins().end()) return {};
        chain.slots.push_back({.slot = slot++,
                               .componentID = tavrel::componentIdentifierText(p->record.description),
                               .name = p->record.name,
                               .bypass = false,
                               .auv3State = std::nullopt,
                               .v2Params = std::nullopt});
    }
    if (places) units::writeLv2Places(*places, scan.plugins());
    return chain;
}

void restore(benchmark::State& state, bool remembered) {
    const std::filesystem::path places =
        std::filesystem::temp_directory_path() / ("tavrel-bench-places-" + std::to_string(::getpid()) + ".json");
    size_t plugins = 0;
    const tavrel::FXChainState chainState = savedChain(remembered ? &places : nullptr, &plugins);
    if (chainState.slots.size() != 2) {
        state.SkipWithError("mda-lv2 and x42-plugins are needed (scripts/packages)");
        return;
    }
    for (auto _ : state) {
        MainQueue queue;
        units::ComponentManager manager;
        InputFXChain chain{4096, [&](std::function<void()> block) { queue.post(std::move(block)); }, manager};
        manager.addComponents(units::systemUnitComponents());
        // As the app: a catalogue expected, the chain restored in the first frame, then the scan.
        manager.expectCatalogue();
        if (remembered)
            manager.setEarlyLookup([&](const std::vector<units::AudioComponentDescription>& wanted) {
                return units::earlyLv2Components(places, wanted);
            });
        const auto start = std::chrono::steady_clock::now();
        tavrel::restoreState(chain, chainState, 48000);
        manager.loadCatalogue([&] { return units::installedLv2ComponentsRemembered(places); });
        double sounding = 0;
        while (!manager.catalogueReady() || sounding == 0) {
            queue.runAll();
            if (sounding == 0 && chain.isLoaded(0) && chain.isLoaded(1)) sounding = secondsSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.counters["sounding_s"] = sounding;
        state.counters["catalogue_ready_s"] = secondsSince(start);
        state.counters["plugins"] = double(plugins);
    }
    std::filesystem::remove(places);
}

void WithoutPlaces(benchmark::State& state) { restore(state, false); }
void WithPlaces(benchmark::State& state) { restore(state, true); }
BENCHMARK(WithoutPlaces)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WithPlaces)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
