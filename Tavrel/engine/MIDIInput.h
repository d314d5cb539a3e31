#pragma once
// MIDI input: a client "TavrelMIDI" whose input port "TavrelIn" listens to every MIDI source
// and whose virtual destination "Tavrel" other programs send to (on JACK: the port "Tavrel" of
// the client "Tavrel" that also carries the audio). Channel-voice messages are
// translated for the instrument and sent to the instrument host.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/midi/MIDIClient.h"

namespace tavrel {

class InstrumentHost;

namespace audio {
class AudioSession;
}

// The system's MIDI as the engine opens it: a MIDI port on `session`'s JACK client when a server
// runs (one client for audio and MIDI), else the ALSA sequencer.
midi::MIDIClientFactory sessionMIDIClients(audio::AudioSession& session);

class MIDIInput {
public:
    using Message = std::array<uint8_t, 3>;

    // main thread. `open` makes the client: sessionMIDIClients(), or a test's own.
    MIDIInput(InstrumentHost& instrument, midi::MIDIClientFactory open);
    // main thread: release(); every MIDI thread has been joined when it returns.
    ~MIDIInput();
    MIDIInput(const MIDIInput&) = delete;
    MIDIInput& operator=(const MIDIInput&) = delete;

    // main thread: opens the client, port and destination and connects every source, once; a
    // failure prints one line and leaves it to the next call to try again.
    void start();
    bool started() const { return started_.load(std::memory_order_acquire); }

    // main thread: all notes off to the instrument, then the destination, port and client go.
    void release();

    // MIDI notification thread: a setup change or an added object connects the sources again.
    void handleNotification(const midi::MIDINotification& notification);
    // MIDI receive thread: every MIDI 1.0 channel-voice message goes to the instrument.
    void handleEventList(const midi::MIDIEventList& list);
    // any thread: connects every present source to the input port.
    void reconnectSources();

    // The message the instrument gets for one UMP word; none for anything but a valid MIDI 1.0
    // channel-voice message.
    static std::optional<Message> translate(uint32_t word);

private:
    InstrumentHost& instrument_;
    const midi::MIDIClientFactory open_;
    std::unique_ptr<midi::MIDIClient> client_;           // main thread
    std::atomic<midi::MIDIClient*> clientRef_{nullptr};  // what the MIDI threads use; set by the main thread
    std::atomic<bool> started_{false};                   // written by the main thread
};

}  // namespace tavrel
