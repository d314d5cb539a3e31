// MIDI into an LV2 plug-in: messages scheduled on the render thread become midi:MidiEvent atoms
// at frame 0 of the plug-in's first atom input sequence on its next run.
#include <lv2/atom/util.h>

#include <cstring>

#include "platform/units/Lv2Unit.h"

namespace tavrel::units {

namespace {

// The length of a channel message in MIDI 1.0; 0 for anything else.
uint32_t channelMessageLength(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0: return 2;
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0: return 3;
        default: return 0;
    }
}

}  // namespace

// Real-time: no allocation, locks or I/O.
bool Lv2Unit::scheduleMIDIEvent(int64_t, uint8_t, uint32_t length, const uint8_t* bytes) {
    if (midiPort_ < 0 || !bytes || length == 0 || pendingMIDICount_ >= kMaxPendingMIDI) return false;
    // Program change and channel pressure travel as three bytes; a plug-in gets them as two.
    const uint32_t needed = channelMessageLength(bytes[0]);
    if (needed == 0 || length < needed) return false;
    PendingMIDI& event = pendingMIDI_[pendingMIDICount_++];
    event.length = needed;
    std::memcpy(event.bytes, bytes, needed);
    return true;
}

// Real-time: appends the pending events, never past `capacity` bytes of the port's buffer.
void Lv2Unit::appendMIDI(LV2_Atom_Sequence* sequence, uint32_t capacity) const {
    for (uint32_t k = 0; k < pendingMIDICount_; ++k) {
        const PendingMIDI& pending = pendingMIDI_[k];
        const uint32_t bodyEnd = sizeof(LV2_Atom) + sequence->atom.size;
        const uint32_t eventSize = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(pending.length);
        if (bodyEnd + eventSize > capacity) return;
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(sequence) + bodyEnd);
        event->time.frames = 0;
        event->body.size = pending.length;
        event->body.type = midiEvent_;
        std::memcpy(LV2_ATOM_BODY(&event->body), pending.bytes, pending.length);
        sequence->atom.size += eventSize;
    }
}

}  // namespace tavrel::units
