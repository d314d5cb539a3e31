// The input effect chain's render step for one 256-frame buffer at 48 kHz: empty, with the
// built-in delay in one slot, and with all four slots full.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchMainQueue.h"
#include "Tavrel/engine/InputFXChain.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/SystemUnits.h"

namespace {

using tavrel::InputFXChain;
using tavrel::bench::MainQueue;

constexpr uint32_t kFrames = 256;

// Member order matters: chain is built from manager and its lambda posts into queue, so both are
// declared first and, destroyed in reverse order, outlive it.
struct Bench {
    MainQueue queue;
    tavrel::units::ComponentManager manager;
    InputFXChain chain{4096, [this](std::function<void()> block) { queue.post(std::move(block)); }, manager};
    std::vector<float> l = std::vector<float>(kFrames), r = std::vector<float>(kFrames);

    explicit Bench(std::vector<std::string> slots) {
        manager.addComponents(tavrel::units::systemUnitComponents());
        manager.addComponents(tavrel::units::lv2Components(tavrel::units::Lv2World::shared()));
        const auto effects = chain.availableEffects();
        for (size_t s = 0; s < slots.size(); ++s) {
            // A name missing from the list is skipped without an error; its slot stays unloaded,
            // the wait below runs to its limit, and run() reports it.
            auto it = std::find_if(effects.begin(), effects.end(), [&](auto& e) { return e.name == slots[s]; });
            if (it != effects.end()) chain.load(*it, int(s), 48000, nullptr);
        }
        // Blocks the chain posts run only inside runAll, so each pass drains the queue before
        // asking. The wait is bounded at 500 sleeps of 10 ms, about 5 s; with no slots it ends on
        // the first pass.
        for (int wait = 0; wait < 500; ++wait) {
            queue.runAll();
            bool all = true;
            for (size_t s = 0; s < slots.size(); ++s) all = all && chain.isLoaded(int(s));
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (uint32_t i = 0; i < kFrames; ++i) l[i] = r[i] = 0.25f * std::sin(0.05f * i);
    }
};

void run(benchmark::State& state, std::vector<std::string> slots) {
    const size_t wanted = slots.size();
    Bench b(std::move(slots));
    // Without this check a partly filled chain would be timed as if it were full.
    for (size_t s = 0; s < wanted; ++s)
        if (!b.chain.isLoaded(int(s))) return state.SkipWithError("an effect of this case did not load");
    for (auto _ : state) {
        // The buffers are not refilled between iterations, so whatever render leaves in them is
        // its next input.
        b.chain.render(b.l.data(), b.r.data(), kFrames);
        benchmark::DoNotOptimize(b.l.data());
    }
    // Items are frames: 48 million per second means 1000 times real time at 48 kHz.
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_EmptyChain(benchmark::State& s) { run(s, {}); }
void BM_DelayInOneSlot(benchmark::State& s) { run(s, {"Delay"}); }
void BM_FourSlotsFull(benchmark::State& s) { run(s, {"Delay", "Reverb", "Simple Amplifier", "MDA Delay"}); }

BENCHMARK(BM_EmptyChain);
BENCHMARK(BM_DelayInOneSlot);
BENCHMARK(BM_FourSlotsFull);

}  // namespace

BENCHMARK_MAIN();
