#pragma once
// The render-callback vocabulary: status codes for everyone; buffer lists and AURenderCallback
// for the hosted units' render calls, shaped like the platform's; and the device's own callback,
// which hands over plain channel pointers, input and output together.
#include <cstdint>

namespace tavrel::audio {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;

struct AudioBuffer {
    uint32_t numberChannels = 1;  // interleaved channels in this buffer
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// A caller-owned list: `buffers` points at `numberBuffers` entries.
struct AudioBufferList {
    uint32_t numberBuffers = 0;
    AudioBuffer* buffers = nullptr;
};

// The platform's render-callback signature, as hosted units call their input feeders.
using AURenderCallback = OSStatus (*)(void* context, uint32_t busNumber, uint32_t frameCount, AudioBufferList* ioData);

// The device's render callback, once per slice on the device's thread, handed the slice's input
// with its output: `in` holds `inputChannels` input channels as the device gives them (0 when
// input is off or the device has none; a null channel is silence), `out` the left and right
// output channels, each `frameCount` frames, valid until the callback returns. A device with one
// output channel passes the same pointer twice; a null output channel takes nothing.
using DeviceRenderCallback = OSStatus (*)(void* context, const float* const* in, int inputChannels, float* const* out,
                                          uint32_t frameCount);

}  // namespace tavrel::audio
