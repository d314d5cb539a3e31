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

struct ScriptedInput : audio::InputPull {
    // Sample pair for absolute input frame t.
    std::function<std::pair<float, float>(int64_t)> source = [](int64_t) { return std::make_pair(0.0f, 0.0f); };
    int64_t t = 0;
    bool fail = false;
    // Lends `lentChannels` buffers of its own, as a device does, instead of copying on request;
    // `lent` holds what it lent last, for checking that the pass only read it.
    int lentChannels = -1;  // -1: lends nothing
    std::vector<float> lent[2];
    int64_t lentAt = -1;

    audio::OSStatus renderInput(uint32_t n, float* const* in) override {
        if (fail) return -10863;
        if (lentAt >= 0) t = std::exchange(lentAt, -1);  // a lend this pass declined: the same frames
        float* l = in[0];
        float* r = in[1];
        for (uint32_t i = 0; i < n; ++i, ++t) std::tie(l[i], r[i]) = source(t);
        return audio::noErr;
    }

    std::optional<LentInput> lendInput(uint32_t n) override {
        if (lentChannels < 0) return std::nullopt;
        lentAt = t;
        lent[0].resize(n);
        lent[1].resize(n);
        for (uint32_t i = 0; i < n; ++i, ++t) std::tie(lent[0][i], lent[1][i]) = source(t);
        LentInput in;
        for (int c = 0; c < lentChannels; ++c) in.channel[in.channels++] = lent[c].data();
        return in;
    }
};

struct EngineHarness {
    AudioEngine engine{1.0, PlatformServices::system()};  // a one-minute tape: 6 chunks of 10 s
    ScriptedInput input;
    std::vector<float> outL, outR;

    EngineHarness() {
        EngineTestAccess::tape(engine).ensure(0, 2);
        EngineTestAccess::attachInput(engine, &input);
    }

    void constantInput(float l, float r) {
        input.source = [l, r](int64_t) { return std::make_pair(l, r); };
    }

    // One pass of n frames into two output channels.
    audio::OSStatus pass(uint32_t n) {
        outL.assign(n, -99.0f);
        outR.assign(n, -99.0f);
        float* const out[2] = {outL.data(), outR.data()};
        return AudioEngine::renderCallback(&engine, out, n);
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
