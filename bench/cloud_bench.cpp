// Saving records to the local cloud backend: 4000 records as the service sends them (ten atomic
// requests of 400), into a fresh database in a temporary folder each iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/cloud/CloudBackend.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;

// Builds the records once, outside the timed loop, then gives each iteration its own backend and
// saves them in slices. Opening the backend and saving the zone happen with the clock paused;
// copying each slice, saving it and destroying the backend at the end of the loop body are timed.
void BM_Save4000Records(benchmark::State& state) {
    char name[] = "/tmp/tavrel-cloud-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(name);
    std::vector<cloud::Record> records;
    for (int i = 0; i < 4000; ++i)
        records.push_back({.recordID = {.recordName = "loop-" + std::to_string(i), .zoneID = {.zoneName = "tavrel"}},
                           .recordType = "Loop",
                           .fields = {{"title", "Loop " + std::to_string(i)}, {"durationSec", 8.5}, {"bpm", 120}},
                           .assets = {},
                           .recordChangeTag = {}});
    // Numbers the database folders round-0, round-1 and so on, so no iteration meets records saved
    // by an earlier one.
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cloud::CloudBackend backend(folder / ("round-" + std::to_string(round++)) / "app.quorvane.shared.sqlite");
        backend.saveZones(cloud::Scope::privateDatabase, {{.zoneName = "tavrel"}});
        state.ResumeTiming();
        // The slice end is not clamped, so the record count must stay a multiple of 400: the last
        // slice runs from 3600 to 4000.
        for (std::size_t at = 0; at < records.size(); at += 400) {
            const std::vector<cloud::Record> run(records.begin() + static_cast<std::ptrdiff_t>(at),
                                                 records.begin() + static_cast<std::ptrdiff_t>(at + 400));
            const auto result =
                backend.modifyRecords(cloud::Scope::privateDatabase, run, {}, cloud::SavePolicy::changedKeys, true);
            if (result.error) state.SkipWithError(result.error->description.c_str());
        }
    }
    // Counts records, not requests, so the reported rate is records per second.
    state.SetItemsProcessed(state.iterations() * 4000);
    fs::remove_all(folder);
}
BENCHMARK(BM_Save4000Records)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
