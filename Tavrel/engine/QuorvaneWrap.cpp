#include "Tavrel/engine/QuorvaneWrap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tavrel {
namespace {

// [SECTION] Float helpers: the mappings are in 32-bit float arithmetic. A parameter read from a
// unit may be NaN or infinite; clamping sends NaN to the low end and max ignores NaN, so every
// position stays within 0...1.

float clampf(float x, float lo, float hi) { return std::isnan(x) ? lo : std::max(lo, std::min(hi, x)); }
float clampToUnit(float x) { return clampf(x, 0.0f, 1.0f); }
float maxf(float a, float b) { return std::fmax(a, b); }

// Text of a value that is not a number or infinite; rounding one would be undefined.
constexpr const char* kNoValue = "--";

std::string formatted(const char* format, float value) {
    if (!std::isfinite(value)) return kNoValue;
    char buf[64];
    std::snprintf(buf, sizeof buf, format, static_cast<double>(value));
    return buf;
}

// Rounded half away from zero; "-0" prints as "0".
std::string wholeNumber(float value) {
    if (!std::isfinite(value)) return kNoValue;
    return formatted("%.0f", std::round(value) + 0.0f);
}

// [SECTION] Delay: "v2:1" delay time in seconds, "v2:2" feedback in percent.

constexpr const char* kDelayTime = "v2:1";
constexpr const char* kDelayFeedback = "v2:2";

float readDelayTime(const FXParameterAccess& chain, int slot) {
    float t = chain.value(slot, kDelayTime);
    return clampToUnit(std::log(maxf(t, 0.001f) / 0.001f) / std::log(2000.0f));
}
void writeDelayTime(float p, FXParameterAccess& chain, int slot) {
    chain.set(slot, kDelayTime, std::pow(2000.0f, clampToUnit(p)) * 0.001f);
}
std::string displayDelayTime(const FXParameterAccess& chain, int slot) {
    float t = chain.value(slot, kDelayTime);
    if (!std::isfinite(t)) return kNoValue;
    return t < 1.0f ? wholeNumber(t * 1000.0f) + " ms" : formatted("%.2f s", t);
}

float readFeedback(const FXParameterAccess& chain, int slot) {
    float f = chain.value(slot, kDelayFeedback);
    if (std::isnan(f) || f < 0.0f) return 0.0f;
    return clampToUnit(f / 100.0f);
}
void writeFeedback(float p, FXParameterAccess& chain, int slot) {
    chain.set(slot, kDelayFeedback, clampToUnit(p) * 100.0f);
}
std::string displayFeedback(const FXParameterAccess& chain, int slot) {
    return wholeNumber(maxf(chain.value(slot, kDelayFeedback), 0.0f)) + " %";
}

// [SECTION] Reverb: "v2:1" gain (pinned to 0), "v2:4" decay at 0 Hz (d), "v2:5" decay at
// Nyquist (n), "v2:6" reflection randomisation count. The flavour is r = n / max(d, 0.001).

constexpr const char* kReverbGain = "v2:1";
constexpr const char* kDecayLow = "v2:4";
constexpr const char* kDecayHigh = "v2:5";
constexpr const char* kReflections = "v2:6";

float flavourRatio(const FXParameterAccess& chain, int slot) {
    return chain.value(slot, kDecayHigh) / maxf(chain.value(slot, kDecayLow), 0.001f);
}

float readDecay(const FXParameterAccess& chain, int slot) {
    float d = chain.value(slot, kDecayLow);
    return clampToUnit(std::log(maxf(d, 0.1f) / 0.1f) / std::log(150.0f));
}
// Keeps the flavour the user had while the decay moves.
void writeDecay(float p, FXParameterAccess& chain, int slot) {
    float d = chain.value(slot, kDecayLow), n = chain.value(slot, kDecayHigh);
    float r0 = clampf(maxf(n, 0.001f) / maxf(d, 0.001f), 0.05f, 1.5f);
    float decay = std::pow(150.0f, clampToUnit(p)) * 0.1f;
    chain.set(slot, kDecayLow, decay);
    chain.set(slot, kDecayHigh, clampf(r0 * decay, 0.001f, 20.0f));
}
std::string displayDecay(const FXParameterAccess& chain, int slot) {
    return formatted("%.1f s", chain.value(slot, kDecayLow));
}

float readFlavour(const FXParameterAccess& chain, int slot) {
    float r = flavourRatio(chain, slot);
    float x = r < 1.2f ? maxf(r, 0.15f) / 0.15f : 8.0f;
    return clampToUnit(std::log(x) / std::log(8.0f));
}
void writeFlavour(float p, FXParameterAccess& chain, int slot) {
    float d = chain.value(slot, kDecayLow);
    chain.set(slot, kDecayHigh, clampf(maxf(d, 0.001f) * 0.15f * std::pow(2.0f, 3.0f * clampToUnit(p)), 0.001f, 20.0f));
}
std::string displayFlavour(const FXParameterAccess& chain, int slot) {
    float r = flavourRatio(chain, slot);
    if (!std::isfinite(r)) return kNoValue;
    return formatted(r < 0.5f ? "dark \u00d7%.2f" : "bright \u00d7%.2f", r);
}

float readReflections(const FXParameterAccess& chain, int slot) {
    return clampToUnit((chain.value(slot, kReflections) - 1.0f) / 999.0f);
}
void writeReflections(float p, FXParameterAccess& chain, int slot) {
    chain.set(slot, kReflections, clampToUnit(p) * 999.0f + 1.0f);
}
std::string displayReflections(const FXParameterAccess& chain, int slot) {
    return wholeNumber(chain.value(slot, kReflections));
}

// The component identifier text of three four-character codes, each folded big-endian into 32
// bits (bits above 32 drop out) and written in decimal.
std::string identifierText(std::string_view type, std::string_view subType, std::string_view manufacturer) {
    auto fold = [](std::string_view code) {
        uint32_t value = 0;
        for (char c : code) value = (value << 8) + static_cast<uint8_t>(c);
        return std::to_string(value);
    };
    return fold(type) + ":" + fold(subType) + ":" + fold(manufacturer);
}

}  // namespace

const QuorvaneWrap& QuorvaneWrap::delay() {
    static const QuorvaneWrap wrap{
        {
            {"delay.time", "TIME", readDelayTime, writeDelayTime, displayDelayTime},
            {"delay.feedback", "FEEDBACK", readFeedback, writeFeedback, displayFeedback},
        },
        {},
    };
    return wrap;
}

const QuorvaneWrap& QuorvaneWrap::reverb() {
    static const QuorvaneWrap wrap{
        {
            {"rvb.decay", "DECAY", readDecay, writeDecay, displayDecay},
            {"rvb.flavour", "FLAVOUR", readFlavour, writeFlavour, displayFlavour},
            {"rvb.reflect", "REFLECTIONS", readReflections, writeReflections, displayReflections},
        },
        {{kReverbGain, 0.0f}},
    };
    return wrap;
}

const QuorvaneWrap* QuorvaneWrap::forComponent(std::optional<std::string_view> componentID) {
    static const std::string delayID = identifierText("aufx", "dely", "appl");
    static const std::string reverbID = identifierText("aufx", "rvb2", "appl");
    if (!componentID) return nullptr;
    if (*componentID == delayID) return &delay();
    if (*componentID == reverbID) return &reverb();
    return nullptr;
}

const WrapKnob* QuorvaneWrap::knob(std::string_view id) const {
    for (const auto& k : knobs)
        if (id == k.id) return &k;
    return nullptr;
}

}  // namespace tavrel
