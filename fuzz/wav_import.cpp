// Importing an audio file as the loop: any file libsndfile opens. The tape must hold only
// finite samples afterwards, within the loop's capacity; a loop that imported must export as a
// WAV that imports again to the same samples, to 16-bit precision.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

namespace {
namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("tavrel-fuzz-wav-" + std::to_string(::getpid()));
    fs::path input = dir / "input";
    fs::path exported = dir / "exported.wav";
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

std::vector<float> tapeOf(const AudioEngine& engine) {
    const int64_t frames = engine.loopFrames();
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(2 * frames));
    for (int64_t i = 0; i < frames; ++i) {
        const float* s = engine.tape().frameAt(i);
        FUZZ_CHECK(s, "a loop frame has no tape");
        FUZZ_CHECK(std::isfinite(s[0]) && std::isfinite(s[1]), "a non-finite sample on the tape");
        samples.insert(samples.end(), s, s + 2);
    }
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    static AudioEngine engine(0.05, PlatformServices::system());  // a tape of one 10 s chunk; never started
    std::ofstream(scratch.input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

    EngineTestAccess::setLoopFrames(engine, 0);
    engine.importWAV(scratch.input.string());
    const int64_t frames = engine.loopFrames();
    FUZZ_CHECK(frames >= 0 && frames <= engine.tape().capacity(), "a loop longer than the tape");
    if (frames == 0) return 0;
    const auto imported = tapeOf(engine);

    FUZZ_CHECK(engine.exportWAV(scratch.exported.string()), "an imported loop does not export");
    EngineTestAccess::setLoopFrames(engine, 0);
    engine.importWAV(scratch.exported.string());
    FUZZ_CHECK(engine.loopFrames() == frames, "the exported loop has another length");
    const auto again = tapeOf(engine);
    for (size_t i = 0; i < imported.size(); ++i)
        FUZZ_CHECK(std::fabs(std::clamp(imported[i], -1.0f, 1.0f) - again[i]) <= 1.0f / 16384,
                   "the exported loop holds other samples");
    return 0;
}
