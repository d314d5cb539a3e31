#pragma once
// Parameter descriptions: the unit, range, default and display flags of one parameter.
#include <cstdint>
#include <map>
#include <string>

namespace tavrel::units {

enum class ParameterUnit : uint32_t {
    generic = 0,
    indexed = 1,
    boolean = 2,
    percent = 3,
    seconds = 4,
    sampleFrames = 5,
    phase = 6,
    rate = 7,
    hertz = 8,
    cents = 9,
    relativeSemiTones = 10,
    midiNoteNumber = 11,
    midiController = 12,
    decibels = 13,
    linearGain = 14,
    degrees = 15,
    equalPowerCrossfade = 16,
    mixerFaderCurve1 = 17,
    pan = 18,
    meters = 19,
    absoluteCents = 20,
    octaves = 21,
    bpm = 22,
    beats = 23,
    milliseconds = 24,
    ratio = 25,
    customUnit = 26,
};

// Display-curve bits: one value of the curve field, or the logarithmic flag.
constexpr uint32_t kParameterFlag_DisplayMask = (7u << 16) | (1u << 22);
constexpr uint32_t kParameterFlag_DisplaySquareRoot = 1u << 16;
constexpr uint32_t kParameterFlag_DisplaySquared = 2u << 16;
constexpr uint32_t kParameterFlag_DisplayCubed = 3u << 16;
constexpr uint32_t kParameterFlag_DisplayCubeRoot = 4u << 16;
constexpr uint32_t kParameterFlag_DisplayExponential = 5u << 16;
constexpr uint32_t kParameterFlag_DisplayLogarithmic = 1u << 22;
constexpr uint32_t kParameterFlag_HasName = 1u << 27;
constexpr uint32_t kParameterFlag_IsReadable = 1u << 30;
constexpr uint32_t kParameterFlag_IsWritable = 1u << 31;

struct ParameterInfo {
    uint64_t address = 0;  // the v2 parameter id, or the v3 parameter address (LV2 port index)
    std::string name;
    ParameterUnit unit = ParameterUnit::generic;
    uint32_t flags = kParameterFlag_IsReadable | kParameterFlag_IsWritable;
    float minValue = 0;
    float maxValue = 1;
    float defaultValue = 0;
};

// A unit's whole state: text keys to byte strings (a plug-in's own state document, values).
using FullState = std::map<std::string, std::string>;

}  // namespace tavrel::units
