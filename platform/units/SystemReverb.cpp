#include "platform/units/SystemReverb.h"

#include <algorithm>
#include <cmath>

namespace tavrel::units {

namespace {

constexpr float kAllPassGain = 0.6f;
constexpr size_t kAllPassLength[2] = {142, 379};  // at 48 kHz; scaled with the rate

std::vector<ParameterInfo> reverbParameters() {
    const uint32_t rw = kParameterFlag_IsReadable | kParameterFlag_IsWritable;
    return {
        {0, "dry/wet mix", ParameterUnit::equalPowerCrossfade, rw, 0, 100, 100},
        {1, "gain", ParameterUnit::decibels, rw, -20, 20, 0},
        {2, "min delay time", ParameterUnit::seconds, rw | kParameterFlag_DisplayExponential, 0.0001f, 1, 0.008f},
        {3, "max delay time", ParameterUnit::seconds, rw | kParameterFlag_DisplayExponential, 0.0001f, 1, 0.05f},
        {4, "decay time at 0 Hz", ParameterUnit::seconds, rw | kParameterFlag_DisplayExponential, 0.001f, 20, 1},
        {5, "decay time at Nyquist", ParameterUnit::seconds, rw | kParameterFlag_DisplayExponential, 0.001f, 20, 0.5f},
        {6, "randomize reflections", ParameterUnit::indexed, rw, 1, 1000, 1},
    };
}

// A small deterministic generator: the randomisation count seeds where the lines fall.
uint32_t nextRandom(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

}  // namespace

SystemReverb::SystemReverb() : SystemEffect(reverbParameters()) {}

void SystemReverb::prepare(double sampleRate, uint32_t /*maxFrames*/) {
    capacity_ = size_t(std::ceil(sampleRate * 1.05)) + 2;  // the longest line plus its jitter
    for (auto& line : lines_) {
        line.buffer.assign(capacity_, 0.0f);
        line.pos = 0;
        line.state = 0;
    }
    for (size_t i = 0; i < diffusers_.size(); ++i) {
        diffusers_[i].buffer.assign(std::max<size_t>(1, size_t(kAllPassLength[i] * sampleRate / 48000)), 0.0f);
        diffusers_[i].pos = 0;
    }
    lastParams_.fill(-1);
    updateLines();
}

void SystemReverb::updateLines() {
    const float minT = std::clamp(param(minDelayTime), 0.0001f, 1.0f);
    const float maxT = std::max(minT, std::clamp(param(maxDelayTime), 0.0001f, 1.0f));
    const float decay0 = std::clamp(param(decayTimeAt0Hz), 0.001f, 20.0f);
    const float decayN = std::clamp(param(decayTimeAtNyquist), 0.001f, 20.0f);
    const float randomisation = std::clamp(param(randomizeReflections), 1.0f, 1000.0f);
    const std::array<float, 5> now{minT, maxT, decay0, decayN, randomisation};
    if (now == lastParams_) return;
    lastParams_ = now;

    const double rate = sampleRate();
    uint32_t seed = 0x9E3779B9u ^ uint32_t(randomisation);
    for (size_t i = 0; i < kLines; ++i) {
        // Lengths spread geometrically from the minimum to the maximum delay, each jittered by up
        // to 5 % so that the echoes do not share a period.
        const double t = kLines > 1 ? double(i) / (kLines - 1) : 0.0;
        const double jitter = 1.0 + 0.05 * (double(nextRandom(seed) % 1000) / 1000.0 - 0.5);
        const double seconds = minT * std::pow(double(maxT) / minT, t) * jitter;
        Line& line = lines_[i];
        line.length = std::clamp<size_t>(size_t(seconds * rate), 1, capacity_ - 1);
        // A pass through a line of n samples loses 60 dB over the decay time: g = 10^(−3n/(T·rate)).
        const double gLow = std::pow(10.0, -3.0 * double(line.length) / (decay0 * rate));
        const double gHigh = std::pow(10.0, -3.0 * double(line.length) / (decayN * rate));
        // One pole with DC gain gLow and Nyquist gain gHigh.
        const double p = (gLow - gHigh) / (gLow + gHigh);
        line.p = float(p);
        line.b = float(gLow * (1.0 - p));
    }
}

// Real-time: no allocation.
void SystemReverb::process(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) {
    updateLines();
    const float mix = std::clamp(param(dryWetMix), 0.0f, 100.0f) / 100.0f;
    const float wetGain = std::pow(10.0f, std::clamp(param(gain), -20.0f, 20.0f) / 20.0f);
    constexpr float kOutScale = 0.35f;  // eight summed lines back to about the input's level
    std::array<float, kLines> tap{};

    for (uint32_t i = 0; i < frames; ++i) {
        float x = 0.5f * (inL[i] + inR[i]);
        for (auto& ap : diffusers_) {
            const float delayed = ap.buffer[ap.pos];
            const float v = x + kAllPassGain * delayed;
            ap.buffer[ap.pos] = v;
            x = delayed - kAllPassGain * v;
            ap.pos = (ap.pos + 1) % ap.buffer.size();
        }
        float sum = 0;
        for (size_t k = 0; k < kLines; ++k) {
            Line& line = lines_[k];
            const size_t read = (line.pos + capacity_ - line.length) % capacity_;
            line.state = line.b * line.buffer[read] + line.p * line.state;
            tap[k] = line.state;
            sum += tap[k];
        }
        // Householder feedback matrix: lossless, so the filters alone set the decay.
        const float reflect = 2.0f / kLines * sum;
        float wetL = 0, wetR = 0;
        for (size_t k = 0; k < kLines; ++k) {
            Line& line = lines_[k];
            line.buffer[line.pos] = tap[k] - reflect + x;
            line.pos = (line.pos + 1) % capacity_;
            (k % 2 ? wetR : wetL) += tap[k];
        }
        outL[i] = (1.0f - mix) * inL[i] + mix * wetGain * kOutScale * wetL;
        outR[i] = (1.0f - mix) * inR[i] + mix * wetGain * kOutScale * wetR;
    }
    for (auto& line : lines_)
        if (std::fabs(line.state) < 1e-30f) line.state = 0;
}

}  // namespace tavrel::units
