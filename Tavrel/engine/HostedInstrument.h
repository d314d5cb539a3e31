#pragma once
// What the instrument host needs of a loaded instrument, whichever kind of unit it is.
#include <cstdint>

#include "platform/audio/RenderTypes.h"

namespace tavrel {

class HostedInstrument {
public:
    // main thread, once no render pass can be inside the instrument any more
    virtual ~HostedInstrument() = default;

    // render thread: one three-byte MIDI message, played from the start of the next render.
    virtual void midiEvent(uint8_t status, uint8_t data1, uint8_t data2) = 0;

    // render thread: renders `frameCount` frames of output bus 0 into `outputData`, whose
    // buffers point at the host's own (a unit may repoint them at its own memory).
    virtual audio::OSStatus render(uint32_t frameCount, audio::AudioBufferList* outputData) = 0;

    // any thread: the kind of unit (v2: a component instance; otherwise a v3 unit with a render block).
    virtual bool isV2() const = 0;
};

}  // namespace tavrel
