#pragma once
// The v3 kind of unit: instantiated asynchronously, with busses that carry formats, render
// resources, a render entry that pulls its input through a block, and a parameter tree
// (LV2 plug-ins are of this kind).
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/RenderTypes.h"
#include "platform/units/AudioComponent.h"
#include "platform/units/Parameters.h"
#include "platform/units/StreamFormat.h"

namespace tavrel::units {

// The host's input supplier: fills `inputData` with `frameCount` frames of input bus `inputBus`.
// A null data pointer may be pointed at the host's own buffer.
struct PullInputBlock {
    OSStatus (*pull)(void* context, uint32_t frameCount, int64_t inputBus, audio::AudioBufferList* inputData) = nullptr;
    void* context = nullptr;
};

class AudioUnitV3 {
public:
    virtual ~AudioUnitV3() = default;

    // main thread
    virtual size_t inputBusCount() const = 0;
    virtual size_t outputBusCount() const = 0;
    virtual StreamFormat inputBusFormat(size_t bus) const = 0;
    virtual StreamFormat outputBusFormat(size_t bus) const = 0;
    // A refused format leaves the bus as it was and returns the reason.
    virtual std::optional<UnitError> setInputBusFormat(size_t bus, const StreamFormat& format) = 0;
    virtual std::optional<UnitError> setOutputBusFormat(size_t bus, const StreamFormat& format) = 0;
    virtual void setMaximumFramesToRender(uint32_t frames) = 0;
    virtual uint32_t maximumFramesToRender() const = 0;
    // The frames most renders will ask for (the device's period); a hint, set before
    // allocateRenderResources. Units that have no use for it ignore it.
    virtual void setNominalFramesToRender(uint32_t /*frames*/) {}
    virtual std::optional<UnitError> allocateRenderResources() = 0;
    virtual void deallocateRenderResources() = 0;
    virtual bool renderResourcesAllocated() const = 0;

    // render thread only: no allocation, locks or I/O.
    virtual OSStatus render(uint32_t frameCount, int64_t outputBus, audio::AudioBufferList* outputData,
                            const PullInputBlock* pullInput) = 0;

    // main thread: the parameter tree; empty when the unit has none
    virtual std::vector<ParameterInfo> parameterTree() const = 0;
    // any thread: values are staged in atomics and reach the unit before its next render
    virtual bool parameterValue(uint64_t address, float* value) const = 0;
    virtual bool setParameterValue(uint64_t address, float value) = 0;

    // main thread
    virtual std::optional<FullState> fullState() const = 0;
    virtual bool setFullState(const FullState& state) = 0;
};

}  // namespace tavrel::units
