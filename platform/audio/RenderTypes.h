#pragma once
// The render-callback vocabulary: status codes for everyone; buffer lists and AURenderCallback
// for the hosted units' render calls, shaped like the platform's; and the device's own callback
// and input pull, which hand over plain channel pointers.
#include <cstdint>
#include <optional>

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

// The device's render callback: `out` holds the left and right output channels, each room for
// `frameCount` frames. A device with one output channel passes the same pointer twice; a null
// channel takes nothing.
using DeviceRenderCallback = OSStatus (*)(void* context, float* const* out, uint32_t frameCount);

// The device side of the output unit, as the render pass sees it: pulling the input bus.
// The audio layer implements it over a real device; tests implement it with buffers they fill.
class InputPull {
public:
    virtual ~InputPull() = default;
    // render thread only: fill the left and right channels `in[0]`, `in[1]` (each room for
    // `frameCount` frames) with the input bus.
    virtual OSStatus renderInput(uint32_t frameCount, float* const* in) = 0;

    // render thread only: the device's own input buffers for the current slice of `frameCount`
    // frames, read in place instead of copied by renderInput, valid until the render callback
    // returns. `channels` of them (0 to 2) are set; none when the device cannot lend them (then
    // renderInput is the way).
    struct LentInput {
        const float* channel[2] = {nullptr, nullptr};
        int channels = 0;
    };
    virtual std::optional<LentInput> lendInput(uint32_t /*frameCount*/) { return std::nullopt; }
};

}  // namespace tavrel::audio
