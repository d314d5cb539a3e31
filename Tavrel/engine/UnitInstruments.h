#pragma once
// The two kinds of unit as hosted instruments: a v2 music device rendered through its render
// call and played through its MIDI event call, and a v3 unit rendered through its render entry
// and played by scheduling MIDI events.
#include <memory>

#include "Tavrel/engine/HostedInstrument.h"
#include "platform/units/AudioUnitV2.h"
#include "platform/units/AudioUnitV3.h"
#include "platform/units/MusicDevice.h"

namespace tavrel {

class V2Instrument final : public HostedInstrument {
public:
    explicit V2Instrument(std::unique_ptr<units::AudioUnitV2> unit);  // an initialised unit
    ~V2Instrument() override;                                         // uninitialises and disposes

    void midiEvent(uint8_t status, uint8_t data1, uint8_t data2) override;
    audio::OSStatus render(uint32_t frameCount, audio::AudioBufferList* outputData) override;
    bool isV2() const override { return true; }
    units::AudioUnitV2& unit() const { return *unit_; }

private:
    std::unique_ptr<units::AudioUnitV2> unit_;
    units::MusicDevice* music_;  // null: the unit takes no MIDI
};

class V3Instrument final : public HostedInstrument {
public:
    explicit V3Instrument(std::shared_ptr<units::AudioUnitV3> unit);  // render resources allocated
    ~V3Instrument() override;                                         // deallocates them

    void midiEvent(uint8_t status, uint8_t data1, uint8_t data2) override;
    audio::OSStatus render(uint32_t frameCount, audio::AudioBufferList* outputData) override;
    bool isV2() const override { return false; }
    const std::shared_ptr<units::AudioUnitV3>& unit() const { return unit_; }

private:
    std::shared_ptr<units::AudioUnitV3> unit_;
    units::MIDIEventScheduler* scheduleMIDI_;  // null: the unit takes no MIDI
};

}  // namespace tavrel
