#pragma once
// The MIDI system as the app sees it: a named client with one input port that sources are
// connected to, and one virtual destination other programs can send to.
//
// [x] client with a notification block (setup changed when sources come or go)
// [x] input port and virtual destination, both handing over MIDI 1.0 UMP event lists
// [x] listing sources and connecting one to the input port
// [x] JACK MIDI on the process's JACK client when a server runs, else the ALSA sequencer
//     (RtMidi)
// [ ] output ports and MIDI 2.0 protocol (nothing sends MIDI)
#include <functional>
#include <memory>
#include <string>

#include "platform/midi/MIDITypes.h"

namespace tavrel::jack {
class JackLink;
}

namespace tavrel::midi {

// Called on a MIDI thread, never the main thread.
using MIDINotifyBlock = std::function<void(const MIDINotification&)>;
// Called on a MIDI receive thread; the list lives only for the call.
using MIDIReceiveBlock = std::function<void(const MIDIEventList&)>;

class MIDIClient {
public:
    // Destroying the client closes its ports, stops its threads and joins them: no block is
    // called once the destructor has returned.
    virtual ~MIDIClient() = default;

    // any thread
    virtual OSStatus createInputPort(const std::string& name, MIDIProtocolID protocol, MIDIReceiveBlock receive) = 0;
    virtual OSStatus createDestination(const std::string& name, MIDIProtocolID protocol, MIDIReceiveBlock receive) = 0;
    virtual void disposeDestination() = 0;
    virtual void disposeInputPort() = 0;

    // any thread: the sources present now, and connecting one of them to the input port
    // (connecting one already connected changes nothing).
    virtual size_t numberOfSources() = 0;
    virtual OSStatus connectSource(size_t sourceIndex) = 0;
};

// Opens a client on the system's MIDI: a MIDI port on `link`'s JACK client when a server runs
// (shared with the audio stream), else the ALSA sequencer. On failure returns null and a
// one-line reason in `error`.
std::unique_ptr<MIDIClient> createMIDIClient(jack::JackLink& link, const std::string& name, MIDINotifyBlock notify,
                                             std::string* error);
// The same on a JACK client of its own, named `name`.
std::unique_ptr<MIDIClient> createMIDIClient(const std::string& name, MIDINotifyBlock notify, std::string* error);

using MIDIClientFactory =
    std::function<std::unique_ptr<MIDIClient>(const std::string& name, MIDINotifyBlock notify, std::string* error)>;

}  // namespace tavrel::midi
