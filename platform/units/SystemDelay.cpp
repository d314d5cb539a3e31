/*
 * Echoes each channel through its own circular line, with one write position and one delay length
 * shared by both. prepare sizes and clears the lines for the stream's rate and must run before
 * process, which wraps its positions by that length. process rereads the parameters at the start
 * of a block, so a change takes effect from the next one.
 */
#include "platform/units/SystemDelay.h"

#include <algorithm>
#include <cmath>

namespace tavrel::units {

namespace {

constexpr double kMaxDelaySeconds = 2.0;

std::vector<ParameterInfo> delayParameters() {
    const uint32_t rw = kParameterFlag_IsReadable | kParameterFlag_IsWritable;
    return {
        {0, "dry/wet mix", ParameterUnit::equalPowerCrossfade, rw, 0, 100, 50},
        {1, "delay time", ParameterUnit::seconds, rw, 0, 2, 1},
        {2, "feedback", ParameterUnit::percent, rw, -100, 100, 50},
        {3, "lowpass cutoff frequency", ParameterUnit::hertz, rw | kParameterFlag_DisplayLogarithmic, 10, 22050, 15000},
    };
}

}  // namespace

SystemDelay::SystemDelay() : SystemEffect(delayParameters()) {}

// The cutoff's ceiling follows the stream: at 22050 Hz both maximum and default become 11025, and
// setParameter clamps to that.
ParameterInfo SystemDelay::infoAt(size_t id) const {
    ParameterInfo info = SystemEffect::infoAt(id);
    if (id == lopassCutoff) {
        info.maxValue = float(sampleRate() / 2);
        info.defaultValue = std::min(info.defaultValue, info.maxValue);
    }
    return info;
}

void SystemDelay::prepare(double sampleRate, uint32_t /*maxFrames*/) {
    // Two spare slots keep the longest delay inside the line: at 44100 Hz, 88202 slots for 88200
    // samples.
    lineLength_ = size_t(std::ceil(kMaxDelaySeconds * sampleRate)) + 2;
    for (auto& line : line_) line.assign(lineLength_, 0.0f);
    writePos_ = 0;
    lowpass_[0] = lowpass_[1] = 0;
    // Starts at the target, so the first block does not ramp up from zero.
    delaySamples_ = std::clamp(double(param(delayTime)) * sampleRate, 1.0, double(lineLength_ - 2));
}

// Real-time: no allocation. The delay ramps linearly from the last block's value to the new one
// so that moving the time does not click.
void SystemDelay::process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) {
    const double rate = sampleRate();
    const float mix = std::clamp(param(wetDryMix), 0.0f, 100.0f) / 100.0f;
    const float fb = std::clamp(param(feedback), -100.0f, 100.0f) / 100.0f;
    // A stored cutoff may exceed half of a rate chosen later, so it is clamped again here.
    const double cutoff = std::clamp(double(param(lopassCutoff)), 10.0, rate / 2);
    const float a = float(1.0 - std::exp(-2.0 * M_PI * cutoff / rate));
    // At least one sample back, since the slot at writePos_ is written after the read.
    const double target = std::clamp(double(param(delayTime)) * rate, 1.0, double(lineLength_ - 2));
    const double start = delaySamples_;
    const double step = frames ? (target - start) / frames : 0.0;
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};

    for (uint32_t i = 0; i < frames; ++i) {
        const double d = start + step * (i + 1);
        const double readPos = double(writePos_) + double(lineLength_) - d;
        const size_t i0 = size_t(readPos) % lineLength_;
        const size_t i1 = (i0 + 1) % lineLength_;
        const float frac = float(readPos - std::floor(readPos));
        for (int c = 0; c < 2; ++c) {
            const float delayed = line_[c][i0] + frac * (line_[c][i1] - line_[c][i0]);
            lowpass_[c] += a * (delayed - lowpass_[c]);
            // The filter sits in the feedback path alone: the first echo is heard unfiltered, the
            // second filtered once.
            line_[c][writePos_] = in[c][i] + fb * lowpass_[c];
            out[c][i] = (1.0f - mix) * in[c][i] + mix * delayed;
        }
        writePos_ = (writePos_ + 1) % lineLength_;
    }
    delaySamples_ = target;
    // Keep denormals out of an idle loop.
    for (float& s : lowpass_)
        if (std::fabs(s) < 1e-30f) s = 0;
}

}  // namespace tavrel::units
