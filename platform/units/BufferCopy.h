#pragma once
// Copies between unit-owned sample arrays and buffers another party supplied, bounded by the
// buffer's byte size and channel count (channel 0 of an interleaved buffer).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/audio/RenderTypes.h"

namespace tavrel::units {

// render thread: the number of frames `buffer` holds of its first channel, at most `frames`.
inline uint32_t framesIn(const audio::AudioBuffer& buffer, uint32_t frames) {
    if (!buffer.data) return 0;
    const uint32_t channels = std::max<uint32_t>(buffer.numberChannels, 1);
    return std::min<uint32_t>(frames, buffer.dataByteSize / (4 * channels));
}

// render thread: copies channel 0 of `buffer` into `dst`; what it lacks, and any non-finite
// sample, becomes silence.
inline void readChannel(const audio::AudioBuffer& buffer, float* dst, uint32_t frames) {
    const uint32_t channels = std::max<uint32_t>(buffer.numberChannels, 1);
    const auto* src = static_cast<const float*>(buffer.data);
    const uint32_t available = framesIn(buffer, frames);
    for (uint32_t i = 0; i < available; ++i) {
        const float x = src[size_t(i) * channels];
        dst[i] = std::isfinite(x) ? x : 0.0f;
    }
    std::fill(dst + available, dst + frames, 0.0f);
}

// render thread: hands `own` to the caller through `buffer`: a null data pointer is pointed at
// `own`, else as many frames as the buffer has room for are copied into its channel 0.
inline void writeChannel(audio::AudioBuffer& buffer, float* own, uint32_t frames) {
    if (!buffer.data) {
        buffer.data = own;
        buffer.numberChannels = 1;
        buffer.dataByteSize = frames * 4;
        return;
    }
    const uint32_t channels = std::max<uint32_t>(buffer.numberChannels, 1);
    auto* dst = static_cast<float*>(buffer.data);
    const uint32_t room = framesIn(buffer, frames);
    for (uint32_t i = 0; i < room; ++i) dst[size_t(i) * channels] = own[i];
}

}  // namespace tavrel::units
