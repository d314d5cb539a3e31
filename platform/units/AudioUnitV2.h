#pragma once
// The v2 kind of unit: a component instance configured through properties and rendered by
// pulling its input through a render callback (the built-in system units are of this kind).
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/RenderTypes.h"
#include "platform/units/AudioComponent.h"
#include "platform/units/Parameters.h"
#include "platform/units/StreamFormat.h"

namespace tavrel::units {

enum class Scope : uint32_t { global = 0, input = 1, output = 2 };

class AudioUnitV2 {
public:
    virtual ~AudioUnitV2() = default;

    // main thread; formats and sizes may change only while uninitialised
    virtual OSStatus setStreamFormat(Scope scope, uint32_t element, const StreamFormat& format) = 0;
    virtual OSStatus streamFormat(Scope scope, uint32_t element, StreamFormat* format) const = 0;
    virtual OSStatus setMaximumFramesPerSlice(uint32_t frames) = 0;
    // `callback` is called from render() on the render thread to fetch the input of `element`.
    virtual OSStatus setInputCallback(uint32_t element, audio::AURenderCallback callback, void* context) = 0;
    virtual OSStatus initialize() = 0;
    virtual OSStatus uninitialize() = 0;

    // render thread only: no allocation, locks or I/O. A null data pointer in `ioData` is
    // pointed at the unit's own buffer.
    virtual OSStatus render(uint32_t outputBus, uint32_t frameCount, audio::AudioBufferList* ioData) = 0;

    // any thread: parameter values are atomics
    virtual OSStatus parameterList(std::vector<uint32_t>* ids) const = 0;
    virtual OSStatus parameterInfo(uint32_t id, ParameterInfo* info) const = 0;
    virtual OSStatus getParameter(uint32_t id, Scope scope, uint32_t element, float* value) const = 0;
    virtual OSStatus setParameter(uint32_t id, Scope scope, uint32_t element, float value) = 0;

    // main thread
    virtual std::optional<FullState> fullState() const { return std::nullopt; }
    virtual bool setFullState(const FullState&) { return false; }
};

}  // namespace tavrel::units
