/*
 * Converts between slider positions and parameter values under a linear, squared or logarithmic
 * law. paramScale picks the law; paramValue and paramPosition then apply it in opposite
 * directions, so both need the same scale, min and max to undo each other. No state is kept
 * between calls.
 */
#include "Tavrel/engine/ParamScale.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

using units::ParameterUnit;

ParamScale paramScale(uint32_t flags, ParameterUnit unit) {
    // Bits 16 to 18 hold one curve number, so it is compared whole, not bit by bit. The
    // logarithmic flag outranks the curve, and the curve outranks the unit.
    const uint32_t curve = flags & (7u << 16);
    if (flags & units::kParameterFlag_DisplayLogarithmic) return ParamScale::logAudio;
    if (curve == units::kParameterFlag_DisplayExponential) return ParamScale::logAudio;
    if (curve != 0) return ParamScale::squared;
    if (unit == ParameterUnit::milliseconds) return ParamScale::squared;
    if (unit == ParameterUnit::hertz) return ParamScale::logAudio;
    if (unit == ParameterUnit::seconds) return ParamScale::squared;
    return ParamScale::linear;
}

namespace {

// A logarithmic law needs 0 < min < max; otherwise it falls back to the squared law.
bool logUsable(float min, float max) { return min > 0 && min < max; }

// NaN needs its own test because std::clamp would pass it through.
float clamp01(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

}  // namespace

float paramValue(ParamScale scale, float position, float min, float max) {
    const float t = clamp01(position);
    switch (scale) {
        case ParamScale::linear: return min + (max - min) * t;
        case ParamScale::logAudio:
            // With 20 to 20000, position 0.5 gives 20 * sqrt(1000), about 632. A min of 0 falls
            // through to the squared law, as it must in paramPosition too.
            if (logUsable(min, max)) return min * std::pow(max / min, t);
            [[fallthrough]];
        case ParamScale::squared: return min + (max - min) * t * t;
    }
    return min;
}

float paramPosition(ParamScale scale, float value, float min, float max) {
    const float r = max - min;
    // Written negated so that a NaN range is caught along with an empty or inverted one, before
    // any division by r.
    if (!(r > 1e-9f)) return 0.0f;
    switch (scale) {
        case ParamScale::linear: return clamp01((value - min) / r);
        case ParamScale::logAudio:
            if (logUsable(min, max)) {
                // Clamping to a positive min keeps the logarithm defined.
                const float v = std::isnan(value) ? min : std::clamp(value, min, max);
                return clamp01((std::log(v) - std::log(min)) / (std::log(max) - std::log(min)));
            }
            [[fallthrough]];
        // Undoes t * t: in 0 to 10, value 2.5 gives sqrt(0.25) = 0.5. Clamping first avoids the
        // root of a negative.
        case ParamScale::squared: return std::sqrt(clamp01((value - min) / r));
    }
    return 0.0f;
}

std::optional<std::string> parameterUnitLabel(ParameterUnit unit) {
    switch (unit) {
        case ParameterUnit::percent: return "%";
        case ParameterUnit::seconds: return "s";
        case ParameterUnit::hertz: return "Hz";
        case ParameterUnit::cents: return "¢";
        case ParameterUnit::decibels: return "dB";
        case ParameterUnit::equalPowerCrossfade: return "%";
        case ParameterUnit::absoluteCents: return "¢";
        case ParameterUnit::bpm: return "BPM";
        case ParameterUnit::milliseconds: return "ms";
        default: return std::nullopt;
    }
}

}  // namespace tavrel
