#pragma once
// Units that play MIDI: a v2 music device takes three-byte messages, a v3 instrument schedules
// events for its next render. Both are called on the render thread, just before the unit
// renders, so the unit needs no lock between its MIDI and its audio.
#include <cstdint>

#include "platform/units/AudioComponent.h"

namespace tavrel::units {

// An event time meaning "at the start of the next render".
constexpr int64_t AUEventSampleTimeImmediate = int64_t(0xFFFFFFFF00000000ULL);

class MusicDevice {
public:
    virtual ~MusicDevice() = default;
    // render thread only: one channel message, played `offsetSampleFrame` frames into the next render.
    virtual OSStatus midiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offsetSampleFrame) = 0;
};

class MIDIEventScheduler {
public:
    virtual ~MIDIEventScheduler() = default;
    // render thread only: one MIDI message for the next render; false when the unit takes no
    // MIDI or its event space for this render is full.
    virtual bool scheduleMIDIEvent(int64_t eventSampleTime, uint8_t cable, uint32_t length, const uint8_t* bytes) = 0;
};

}  // namespace tavrel::units
