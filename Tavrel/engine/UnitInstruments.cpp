#include "Tavrel/engine/UnitInstruments.h"

namespace tavrel {

using namespace units;

V2Instrument::V2Instrument(std::unique_ptr<AudioUnitV2> unit)
    : unit_(std::move(unit)), music_(dynamic_cast<MusicDevice*>(unit_.get())) {}

V2Instrument::~V2Instrument() { unit_->uninitialize(); }

void V2Instrument::midiEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    if (music_) music_->midiEvent(status, data1, data2, 0);
}

audio::OSStatus V2Instrument::render(audio::AudioUnitRenderActionFlags* actionFlags,
                                     const audio::AudioTimeStamp* timeStamp, uint32_t frameCount,
                                     audio::AudioBufferList* outputData) {
    return unit_->render(actionFlags, timeStamp, 0, frameCount, outputData);
}

V3Instrument::V3Instrument(std::shared_ptr<AudioUnitV3> unit)
    : unit_(std::move(unit)), scheduleMIDI_(dynamic_cast<MIDIEventScheduler*>(unit_.get())) {}

V3Instrument::~V3Instrument() { unit_->deallocateRenderResources(); }

void V3Instrument::midiEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t bytes[3] = {status, data1, data2};
    if (scheduleMIDI_) scheduleMIDI_->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, bytes);
}

audio::OSStatus V3Instrument::render(audio::AudioUnitRenderActionFlags* actionFlags,
                                     const audio::AudioTimeStamp* timeStamp, uint32_t frameCount,
                                     audio::AudioBufferList* outputData) {
    return unit_->render(actionFlags, timeStamp, frameCount, 0, outputData, nullptr);
}

}  // namespace tavrel
