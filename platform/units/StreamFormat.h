#pragma once
// Linear PCM stream formats, shaped like the platform's stream description.
#include <cstdint>

namespace tavrel::units {

constexpr uint32_t kFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

struct StreamFormat {
    double sampleRate = 0;
    uint32_t formatID = kFormatLinearPCM;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;

    bool operator==(const StreamFormat&) const = default;

    bool isFloat32() const {
        return formatID == kFormatLinearPCM && (formatFlags & kFormatFlagIsFloat) && bitsPerChannel == 32;
    }
    bool isInterleaved() const { return (formatFlags & kFormatFlagIsNonInterleaved) == 0; }
};

// What the built-in v2 units render with: one or two deinterleaved channels of 4-byte floats
// at a real rate.
inline bool isBuiltinUnitFormat(const StreamFormat& f) {
    return f.isFloat32() && !f.isInterleaved() && f.sampleRate > 0 && f.channelsPerFrame >= 1 &&
           f.channelsPerFrame <= 2 && f.bytesPerFrame == 4;
}

// 32-bit float, packed, non-interleaved: one buffer per channel of 4-byte frames.
inline StreamFormat standardFormat(double sampleRate, uint32_t channels) {
    StreamFormat f;
    f.sampleRate = sampleRate;
    f.formatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked | kFormatFlagIsNonInterleaved;
    f.bytesPerPacket = 4;
    f.framesPerPacket = 1;
    f.bytesPerFrame = 4;
    f.channelsPerFrame = channels;
    f.bitsPerChannel = 32;
    return f;
}

}  // namespace tavrel::units
