#pragma once
// The built-in reverb ('aufx', 'rvb2', 'appl'): two diffusing all-passes into an eight-line
// feedback delay network whose per-line filters set the decay at 0 Hz and at Nyquist.
#include <array>

#include "platform/units/SystemEffect.h"

namespace tavrel::units {

class SystemReverb final : public SystemEffect {
public:
    enum Param : uint32_t {
        dryWetMix = 0,
        gain = 1,
        minDelayTime = 2,
        maxDelayTime = 3,
        decayTimeAt0Hz = 4,
        decayTimeAtNyquist = 5,
        randomizeReflections = 6,
    };
    static constexpr size_t kLines = 8;

    SystemReverb();

protected:
    void prepare(double sampleRate, uint32_t maxFrames) override;
    void process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) override;

private:
    void updateLines();  // render thread: recomputes lengths and filters when their parameters moved

    struct Line {
        std::vector<float> buffer;
        size_t length = 1;
        size_t pos = 0;
        float b = 1, p = 0;  // one-pole decay filter: y = b·x + p·y1
        float state = 0;
    };
    struct AllPass {
        std::vector<float> buffer;
        size_t pos = 0;
    };
    std::array<Line, kLines> lines_;
    std::array<AllPass, 2> diffusers_;
    std::array<float, 5> lastParams_{};  // min, max, decay 0 Hz, decay Nyquist, randomisation
    size_t capacity_ = 1;
};

}  // namespace tavrel::units
