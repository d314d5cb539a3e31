#include "Tavrel/engine/MIDIInput.h"

#include <cstdio>
#include <string>

#include "Tavrel/engine/InstrumentHost.h"
#include "platform/audio/AudioSession.h"
#include "platform/log/Log.h"
#include "platform/midi/UMP.h"

namespace tavrel {

using namespace midi;

MIDIClientFactory sessionMIDIClients(audio::AudioSession& session) {
    return [&session](const std::string& name, MIDINotifyBlock notify, std::string* error) {
        return createMIDIClient(session.jack(), name, std::move(notify), error);
    };
}

MIDIInput::MIDIInput(InstrumentHost& instrument, MIDIClientFactory open)
    : instrument_(instrument), open_(std::move(open)) {}

MIDIInput::~MIDIInput() { release(); }

void MIDIInput::start() {
    if (started()) return;
    std::string error;
    client_ = open_(
        "TavrelMIDI", [this](const MIDINotification& n) { handleNotification(n); }, &error);
    if (!client_) {
        log::line("MIDI", "client failed: " + error);
        return;
    }
    auto receive = [this](const MIDIEventList& list) { handleEventList(list); };
    client_->createInputPort("TavrelIn", MIDIProtocolID::MIDI1_0, receive);
    client_->createDestination("Tavrel", MIDIProtocolID::MIDI1_0, receive);
    clientRef_.store(client_.get(), std::memory_order_release);
    started_.store(true, std::memory_order_release);
    reconnectSources();
}

void MIDIInput::release() {
    if (!started()) return;
    instrument_.sendMIDI(0xB0, 123, 0);
    clientRef_.store(nullptr, std::memory_order_release);
    client_->disposeDestination();
    client_->disposeInputPort();
    client_.reset();  // joins the client's threads
    started_.store(false, std::memory_order_release);
}

void MIDIInput::handleNotification(const MIDINotification& notification) {
    if (notification.messageID == MIDINotificationMessageID::setupChanged ||
        notification.messageID == MIDINotificationMessageID::objectAdded) {
        reconnectSources();
    }
}

void MIDIInput::reconnectSources() {
    MIDIClient* client = clientRef_.load(std::memory_order_acquire);
    if (!client) return;
    const size_t sources = client->numberOfSources();
    for (size_t i = 0; i < sources; ++i) client->connectSource(i);
}

// What reaches the instrument:
//   incoming             condition                 sent
//   0x80 note off        any                       0x80 note 0        (channel 1)
//   0x90 note on         velocity 0                0x80 note 0        (channel 1)
//   0x90 note on         velocity > 0              0x90 note velocity (channel 1)
//   0xB0 control change  controller 120 or 123     0xB0 123 0         (channel 1)
//   0xB0 control change  any other controller      0xBn ctl value     (channel kept)
//   0xA0 0xC0 0xD0 0xE0  -                         as received        (channel kept)
std::optional<MIDIInput::Message> MIDIInput::translate(uint32_t word) {
    if (umpMessageType(word) != 0x2) return std::nullopt;
    const uint8_t status = static_cast<uint8_t>(word >> 16);
    const uint8_t data1 = static_cast<uint8_t>(word >> 8);
    const uint8_t data2 = static_cast<uint8_t>(word);
    // A MIDI 1.0 data byte never has its top bit set: such a word is not a message.
    if (status < 0x80 || data1 > 127 || data2 > 127) return std::nullopt;
    switch (status & 0xF0) {
        case 0x80: return Message{0x80, data1, 0};
        case 0x90: return data2 == 0 ? Message{0x80, data1, 0} : Message{0x90, data1, data2};
        case 0xB0:
            if (data1 == 120 || data1 == 123) return Message{0xB0, 123, 0};
            return Message{status, data1, data2};
        case 0xA0:
        case 0xC0:
        case 0xD0:
        case 0xE0: return Message{status, data1, data2};
        default: return std::nullopt;
    }
}

void MIDIInput::handleEventList(const MIDIEventList& list) {
    forEachUMPMessage(list, [this](const uint32_t* words, uint32_t) {
        if (const auto message = translate(words[0])) instrument_.sendMIDI((*message)[0], (*message)[1], (*message)[2]);
    });
}

}  // namespace tavrel
