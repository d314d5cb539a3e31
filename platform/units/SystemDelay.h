#pragma once
// The built-in stereo delay ('aufx', 'dely', 'appl'): a feedback delay with a one-pole low-pass
// in the loop.
#include "platform/units/SystemEffect.h"

namespace tavrel::units {

class SystemDelay final : public SystemEffect {
public:
    enum Param : uint32_t { wetDryMix = 0, delayTime = 1, feedback = 2, lopassCutoff = 3 };

    SystemDelay();

protected:
    ParameterInfo infoAt(size_t id) const override;
    void prepare(double sampleRate, uint32_t maxFrames) override;
    void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) override;

private:
    std::vector<float> line_[2];
    size_t lineLength_ = 0;
    size_t writePos_ = 0;
    float lowpass_[2] = {0, 0};
    double delaySamples_ = 0;  // the delay reached at the end of the last block, ramped per block
};

}  // namespace tavrel::units
