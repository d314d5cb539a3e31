#pragma once
// A fixed-capacity queue of three-byte MIDI messages from the instrument host's producers to the
// render thread. Producers serialise on the host's MIDI lock, so there is one producer at a time
// and one consumer; neither side ever waits, and a push into a full ring is a counted drop.
#include <cstddef>
#include <cstdint>

#include "Tavrel/engine/render/SPSCRing.h"

namespace tavrel {

struct MIDIEvent {
    uint64_t token = 0;  // the instrument the event was sent to; stale tokens are dropped
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

template <size_t Capacity>
using MIDIEventRing = SPSCRing<MIDIEvent, Capacity>;

}  // namespace tavrel
