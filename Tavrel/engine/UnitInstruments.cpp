#include "Tavrel/engine/UnitInstruments.h"

#include <cstring>

namespace tavrel {

using namespace units;

V2Instrument::V2Instrument(std::unique_ptr<AudioUnitV2> unit)
    : unit_(std::move(unit)), music_(dynamic_cast<MusicDevice*>(unit_.get())) {}

V2Instrument::~V2Instrument() { unit_->uninitialize(); }

void V2Instrument::midiEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    if (music_) music_->midiEvent(status, data1, data2, 0);
}

audio::OSStatus V2Instrument::render(uint32_t frameCount, audio::AudioBufferList* outputData) {
    return unit_->render(0, frameCount, outputData);
}

V3Instrument::V3Instrument(std::shared_ptr<AudioUnitV3> unit)
    : unit_(std::move(unit)), scheduleMIDI_(dynamic_cast<MIDIEventScheduler*>(unit_.get())) {}

V3Instrument::~V3Instrument() { unit_->deallocateRenderResources(); }

void V3Instrument::midiEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t bytes[3] = {status, data1, data2};
    if (scheduleMIDI_) scheduleMIDI_->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, bytes);
}

namespace {

// render thread: an instrument has no signal to take in, but some plug-ins (a synth with a
// side-chain input, say) declare audio inputs and refuse to run without a supplier. They get
// silence, bounded by each buffer's own size.
audio::OSStatus pullSilence(void*, uint32_t, int64_t, audio::AudioBufferList* inputData) {
    if (!inputData || !inputData->buffers) return audio::noErr;
    for (uint32_t b = 0; b < inputData->numberBuffers; ++b) {
        audio::AudioBuffer& buffer = inputData->buffers[b];
        if (buffer.data) std::memset(buffer.data, 0, buffer.dataByteSize);
    }
    return audio::noErr;
}

constexpr PullInputBlock kSilentInput{&pullSilence, nullptr};

}  // namespace

audio::OSStatus V3Instrument::render(uint32_t frameCount, audio::AudioBufferList* outputData) {
    return unit_->render(frameCount, 0, outputData, &kSilentInput);
}

}  // namespace tavrel
