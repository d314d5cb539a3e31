#pragma once
// The common body of the built-in v2 effects: stereo float formats, the input callback, render
// resources made at initialise, and a fixed table of atomic parameters.
#include <array>
#include <atomic>
#include <vector>

#include "platform/units/AudioUnitV2.h"

namespace tavrel::units {

class SystemEffect : public AudioUnitV2 {
public:
    static constexpr size_t kMaxParameters = 8;

    OSStatus setStreamFormat(Scope scope, uint32_t element, const StreamFormat& format) override;
    OSStatus streamFormat(Scope scope, uint32_t element, StreamFormat* format) const override;
    OSStatus setMaximumFramesPerSlice(uint32_t frames) override;
    OSStatus setInputCallback(uint32_t element, audio::AURenderCallback callback, void* context) override;
    OSStatus initialize() override;
    OSStatus uninitialize() override;
    OSStatus render(uint32_t outputBus, uint32_t frameCount, audio::AudioBufferList* ioData) override;
    OSStatus parameterList(std::vector<uint32_t>* ids) const override;
    OSStatus parameterInfo(uint32_t id, ParameterInfo* info) const override;
    OSStatus getParameter(uint32_t id, Scope scope, uint32_t element, float* value) const override;
    OSStatus setParameter(uint32_t id, Scope scope, uint32_t element, float value) override;
    std::optional<FullState> fullState() const override;
    bool setFullState(const FullState& state) override;

protected:
    explicit SystemEffect(std::vector<ParameterInfo> parameters);
    // The stream's rate, which fixes ranges that depend on it (a cutoff up to half the rate).
    double sampleRate() const { return output_.sampleRate; }
    float param(size_t id) const { return values_[id].load(std::memory_order_relaxed); }
    // A parameter's range at the current rate; the table's by default.
    virtual ParameterInfo infoAt(size_t id) const { return parameters_[id]; }

    // main thread, while initialising: make every buffer the effect needs at `sampleRate`.
    virtual void prepare(double sampleRate, uint32_t maxFrames) = 0;
    // render thread only: process `frames` finite samples; in and out never alias.
    virtual void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) = 0;

private:
    std::vector<ParameterInfo> parameters_;
    std::array<std::atomic<float>, kMaxParameters> values_{};
    StreamFormat input_;
    StreamFormat output_;
    uint32_t maxFrames_ = 1156;
    audio::AURenderCallback inputCallback_ = nullptr;
    void* inputContext_ = nullptr;
    bool initialized_ = false;
    std::vector<float> inL_, inR_, outL_, outR_;
};

}  // namespace tavrel::units
