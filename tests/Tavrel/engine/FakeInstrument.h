#pragma once
// An instrument the test controls: it records the MIDI it is given and renders a constant,
// or fails, or hands back buffers of its own.
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <vector>

#include "Tavrel/engine/HostedInstrument.h"

namespace tavrel::testing {

struct FakeInstrumentLog {
    std::vector<std::array<uint8_t, 3>> midi;  // render thread, read after it stopped
    std::atomic<int> renders{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> insideRender{false};
};

class FakeInstrument : public HostedInstrument {
public:
    explicit FakeInstrument(FakeInstrumentLog& log, float level = 0.25f) : log_(log), level_(level) {}
    ~FakeInstrument() override {
        EXPECT_FALSE(log_.insideRender.load()) << "instrument destroyed during a render";
        log_.destroyed = true;
    }

    audio::OSStatus status = audio::noErr;
    bool mono = false;       // hand back one buffer only
    uint32_t ownFrames = 0;  // >0: point buffer 0 at an array of this many frames of its own
    int renderSleepUs = 0;
    const std::atomic<bool>* stall = nullptr;  // while set and true, render stays inside

    void midiEvent(uint8_t s, uint8_t d1, uint8_t d2) override { log_.midi.push_back({s, d1, d2}); }
    audio::OSStatus render(uint32_t n, audio::AudioBufferList* out) override {
        log_.insideRender = true;
        while (stall && stall->load()) std::this_thread::yield();
        if (renderSleepUs) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(renderSleepUs);
            while (std::chrono::steady_clock::now() < until) {}
        }
        ++log_.renders;
        for (uint32_t b = 0; b < out->numberBuffers; ++b) {
            auto* d = static_cast<float*>(out->buffers[b].data);
            for (uint32_t i = 0; i < n; ++i) d[i] = b == 0 ? level_ : -level_;
        }
        if (mono) out->numberBuffers = 1;
        if (ownFrames) {
            own_.assign(ownFrames, level_ * 2);
            out->buffers[0].data = own_.data();
            out->buffers[0].dataByteSize = ownFrames * 4;
        }
        log_.insideRender = false;
        return status;
    }
    bool isV2() const override { return true; }

private:
    FakeInstrumentLog& log_;
    float level_;
    std::vector<float> own_;
};

}  // namespace tavrel::testing
