#pragma once
// The MIDI systems createMIDIClient chooses between; inside platform/midi only.
#include <memory>
#include <string>

#include "platform/midi/MIDIClient.h"

namespace tavrel::midi {

// A client on the ALSA sequencer through RtMidi; null with a one-line reason when the
// sequencer does not open.
std::unique_ptr<MIDIClient> openAlsaMIDIClient(const std::string& name, MIDINotifyBlock notify, std::string* error);

}  // namespace tavrel::midi
