// The render pass with the built-in instrument playing 8 voices, against the same pass with
// no instrument, at small, default and largest buffer sizes.
#include <benchmark/benchmark.h>

#include <cmath>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/InstrumentHost.h"

namespace {

using namespace tavrel;

// Both cases share this setup, and zero voices skips only the instrument, so the difference
// between their times is the instrument's cost.
void renderWithInstrument(benchmark::State& state, int voices) {
    const auto n = static_cast<uint32_t>(state.range(0));
    AudioEngine engine(1.0, tavrel::PlatformServices::system());
    EngineTestAccess::tape(engine).ensure(0, 2);
    EngineTestAccess::attachUnit(engine, true);
    EngineTestAccess::setLoopFrames(engine, 10 * 48000);
    engine.setLayering(true);  // overdub: the instrument is recorded too
    if (voices > 0) {
        for (const auto& info : engine.instrument()->availableInstruments())
            if (info.name == "Synth") engine.instrument()->loadV2(info);
        // Catches a missing name as well as a failed load; otherwise the pass would be timed
        // without its instrument.
        if (!engine.instrument()->isLoaded()) {
            state.SkipWithError("the built-in synth is not listed");
            return;
        }
        // Note-ons at velocity 100, three semitones apart: eight voices take notes 48, 51 and so
        // on up to 69. No note-off follows.
        for (int v = 0; v < voices; ++v) engine.instrument()->sendMIDI(0x90, static_cast<uint8_t>(48 + 3 * v), 100);
    }
    // A device with silent input.
    const std::vector<float> silence(n, 0.0f);
    const float* const in[2] = {silence.data(), silence.data()};
    std::vector<float> outL(n), outR(n);
    float* const out[2] = {outL.data(), outR.data()};
    for (auto _ : state) {
        // The callback is called directly on the benchmark's thread, so no audio device paces it.
        AudioEngine::renderCallback(&engine, in, 2, out, n);
        benchmark::DoNotOptimize(outL.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    // The rate is frames per second, and inverting it gives seconds per frame: 1000 passes of 256
    // frames in 2.56 ms are 100 million frames per second, shown as 10n.
    state.counters["ns/frame"] =
        benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderPassNoInstrument(benchmark::State& state) { renderWithInstrument(state, 0); }
void BM_RenderPassBuiltinSynth8Voices(benchmark::State& state) { renderWithInstrument(state, 8); }

BENCHMARK(BM_RenderPassNoInstrument)->Arg(64)->Arg(256)->Arg(4096);
BENCHMARK(BM_RenderPassBuiltinSynth8Voices)->Arg(64)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
