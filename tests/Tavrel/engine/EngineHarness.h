#pragma once
// Drives the engine's render pass buffer by buffer with an input the test scripts.
#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"

namespace tavrel::testing {

// The device's input as the test scripts it, handed to each pass as a device hands it.
struct ScriptedInput {
    // Sample pair for absolute input frame t.
    std::function<std::pair<float, float>(int64_t)> source = [](int64_t) { return std::make_pair(0.0f, 0.0f); };
    int64_t t = 0;
    // The channels the device hands each pass (0 to 2; 0: a device with no input, which is silence).
    int channels = 2;
    // What it handed last, for checking that the pass only read it. Made before the first pass,
    // as a device's buffers are, so a pass's allocations are the engine's own.
    std::vector<float> handed[2];

    ScriptedInput() {
        for (std::vector<float>& channel : handed) channel.reserve(AudioEngine::maxFrames);
    }

    // The next `n` frames into `handed`; `in` points at them.
    void next(uint32_t n, const float* in[2]) {
        handed[0].resize(n);
        handed[1].resize(n);
        for (uint32_t i = 0; i < n; ++i, ++t) std::tie(handed[0][i], handed[1][i]) = source(t);
        in[0] = handed[0].data();
        in[1] = handed[1].data();
    }
};

struct EngineHarness {
    AudioEngine engine{1.0, PlatformServices::system()};  // a one-minute tape: 6 chunks of 10 s
    ScriptedInput input;
    std::vector<float> outL, outR;

    EngineHarness() {
        EngineTestAccess::tape(engine).ensure(0, 2);
        EngineTestAccess::attachUnit(engine, true);
    }

    void constantInput(float l, float r) {
        input.source = [l, r](int64_t) { return std::make_pair(l, r); };
    }

    // One pass of n frames into two output channels.
    audio::OSStatus pass(uint32_t n) {
        outL.assign(n, -99.0f);
        outR.assign(n, -99.0f);
        float* const out[2] = {outL.data(), outR.data()};
        return passInto(out, n);
    }

    // One pass of n frames into `out`, through the device's callback with the scripted input.
    audio::OSStatus passInto(float* const* out, uint32_t n) {
        const float* in[2] = {nullptr, nullptr};
        input.next(n, in);
        return AudioEngine::renderCallback(&engine, in, input.channels, out, n);
    }

    // Exactly `frames` frames in passes of at most `block`.
    void run(int64_t frames, uint32_t block = 256) {
        while (frames > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(frames, block));
            pass(n);
            frames -= n;
        }
    }

    const float* tape(int64_t frame) const { return engine.tape().frameAt(frame); }
};

}  // namespace tavrel::testing
