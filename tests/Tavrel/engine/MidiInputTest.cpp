/*
 * Sends MIDI event lists through a fake MIDI system into a MIDIInput and checks what an instrument
 * receives. A list arrives at the input port or the destination, the input turns its words into
 * three-byte messages for the host, and the host hands them to the fake instrument at the next
 * render, which logs them. Apart from translation, the tests cover starting, retrying after a
 * failure, reconnecting sources and releasing. The last test releases the input while another
 * thread is still sending.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FakeInstrument.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/log/Log.h"
#include "platform/midi/FakeMIDIClient.h"
#include "platform/services/PlatformServices.h"

using namespace tavrel;
using namespace tavrel::midi;
using tavrel::testing::FakeInstrument;
using tavrel::testing::FakeInstrumentLog;
using Message = MIDIInput::Message;

namespace {

// By default the packet states its true word count. Passing claimed makes it state another, such
// as 100000 for a single word. The words must fit the packet's fixed array.
MIDIEventPacket packetOf(std::vector<uint32_t> words, uint32_t claimed = ~0u) {
    MIDIEventPacket p;
    for (size_t i = 0; i < words.size(); ++i) p.words[i] = words[i];
    p.wordCount = claimed == ~0u ? static_cast<uint32_t>(words.size()) : claimed;
    return p;
}

// The list only points at the packets, so the vector must outlive its use. A temporary passed
// within the sending call lives until that call is over.
MIDIEventList listOf(const std::vector<MIDIEventPacket>& packets) {
    MIDIEventList list;
    list.numPackets = static_cast<uint32_t>(packets.size());
    list.packets = packets.data();
    return list;
}

// Members are destroyed in reverse order: the input goes before the host it refers to, and the
// host with its instrument before the log and the fake system.
struct MIDIInputFixture : ::testing::Test {
    FakeMIDISystem system;
    FakeInstrumentLog log;
    InstrumentHost host{512, PlatformServices::system().components};
    MIDIInput input{host, system.factory()};

    MIDIInputFixture() { host.install(std::make_unique<FakeInstrument>(log), "Fake"); }

    // What the instrument plays after the list went through the input port.
    std::vector<Message> played(const std::vector<MIDIEventPacket>& packets) {
        system.sendToInputPort(listOf(packets));
        std::vector<float> l(64), r(64);
        // Messages wait in the host until a render delivers them. The log is emptied afterwards,
        // so each call returns only its own messages.
        host.render(64, l.data(), r.data());
        std::vector<Message> out(log.midi.begin(), log.midi.end());
        log.midi.clear();
        return out;
    }
};

}  // namespace

TEST_F(MIDIInputFixture, TranslationTable) {
    input.start();
    struct Case {
        const char* name;
        uint32_t word;
        std::vector<Message> sent;
    };
    // Each word reads as type, status, then two data bytes: 0x20943C00 is type 2, note on for
    // channel 5, note 0x3C, velocity 0, and is expected as 0x80 0x3C 0. Notes and the all-off
    // messages move to channel 1, while the other messages keep their channel.
    const std::vector<Case> cases = {
        {"note off keeps its note, loses velocity and channel", 0x20874045, {{0x80, 0x40, 0}}},
        {"note on velocity 0 on channel 5 is a note off on channel 1", 0x20943C00, {{0x80, 0x3C, 0}}},
        {"note on channel 10 plays on channel 1", 0x20993C64, {{0x90, 0x3C, 0x64}}},
        {"sustain on channel 10 keeps its channel", 0x20B9407F, {{0xB9, 64, 127}}},
        {"all sound off becomes all notes off on channel 1", 0x20B37800, {{0xB0, 123, 0}}},
        {"all notes off on channel 16", 0x20BF7B00, {{0xB0, 123, 0}}},
        {"pitch bend keeps status and both bytes", 0x20E21234, {{0xE2, 0x12, 0x34}}},
        {"program change is three bytes", 0x20C50700, {{0xC5, 0x07, 0x00}}},
        {"poly pressure", 0x20A13C10, {{0xA1, 0x3C, 0x10}}},
        {"channel pressure", 0x20D64000, {{0xD6, 0x40, 0x00}}},
        {"note above 127 is never sent", 0x20908064, {}},
        {"velocity above 127 is never sent", 0x20903CFF, {}},
        {"status without its top bit", 0x20103C64, {}},
        {"system real-time (type 1)", 0x10F80000, {}},
        {"utility (type 0)", 0x00000000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(played({packetOf({c.word})}), c.sent);
    }
}

TEST_F(MIDIInputFixture, MultiWordMessagesAreSkippedWhole) {
    input.start();
    // MIDI 2.0 note on (type 4) and a sysex (type 3): their second words look like type-2 notes.
    const auto sent = played({packetOf({0x40903C00, 0x20903C64, 0x30160102, 0x20913C64, 0x20803C00})});
    // The first four words are two messages of two words each, which leaves only 0x20803C00. A
    // walk going word by word would also have played 0x20903C64 and 0x20913C64.
    EXPECT_EQ(sent, (std::vector<Message>{{0x80, 0x3C, 0}}));
}

TEST_F(MIDIInputFixture, TruncatedPacketEndsItsWalk) {
    input.start();
    // A type-4 message needs two words but its packet holds one; the next packet still plays,
    // and a word count beyond the packet's array reads nothing past it.
    const auto sent = played({packetOf({0x20903C64, 0x40903C00}), packetOf({0x20913E64}, 100000)});
    // The second note was sent on channel 2 (0x91) and arrives on channel 1 as 0x90.
    EXPECT_EQ(sent, (std::vector<Message>{{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}));
}

TEST_F(MIDIInputFixture, DestinationPlaysToo) {
    input.start();
    system.sendToDestination(listOf({packetOf({0x20903C64})}));
    // Nothing is rendered here, so the message is still waiting in the host.
    EXPECT_EQ(host.pendingMIDI(), 1u);
}

TEST_F(MIDIInputFixture, StartTwiceGivesOneClient) {
    system.sources = 3;
    input.start();
    input.start();
    EXPECT_TRUE(input.started());
    EXPECT_EQ(system.clientsCreated, 1);
    EXPECT_EQ(system.inputPorts, 1);
    EXPECT_EQ(system.destinations, 1);
    // Names are logged in order of creation: client, input port, destination. A second set would
    // show that the repeated start had built something.
    EXPECT_EQ(system.names, (std::vector<std::string>{"TavrelMIDI", "TavrelIn", "Tavrel"}));
    EXPECT_EQ(system.connections, (std::vector<size_t>{0, 1, 2}));
}

TEST_F(MIDIInputFixture, FailedClientIsReportedAndRetriedOnTheNextStart) {
    system.failCreate = true;
    {
        // The capture ends with this block, before the retry, so it holds only what the failed
        // start printed.
        log::Capture console;
        input.start();
        EXPECT_EQ(console.lines(), std::vector<std::string>{"[MIDI] client failed: fake MIDI system refused"});
    }
    EXPECT_FALSE(input.started());
    system.failCreate = false;
    input.start();
    EXPECT_TRUE(input.started());
    // Only the successful attempt counts as a created client.
    EXPECT_EQ(system.clientsCreated, 1);
}

TEST_F(MIDIInputFixture, SetupChangeConnectsEverySourceAgain) {
    system.sources = 1;
    input.start();
    system.sources = 2;
    system.post(MIDINotificationMessageID::setupChanged);
    system.post(MIDINotificationMessageID::objectRemoved);  // ignored
    system.post(MIDINotificationMessageID::objectAdded);
    // Read as 0 from the start, then 0, 1 after setupChanged and 0, 1 after objectAdded. Each of
    // the two goes through all the sources again, not just the new one.
    EXPECT_EQ(system.connections, (std::vector<size_t>{0, 0, 1, 0, 1}));
}

TEST_F(MIDIInputFixture, ReleaseSendsAllNotesOffThenDisposesInOrder) {
    input.start();
    input.release();
    EXPECT_FALSE(input.started());
    EXPECT_EQ(system.clientsDestroyed, 1);
    EXPECT_EQ(system.names.back(), "-inputPort");
    EXPECT_EQ(system.names[system.names.size() - 2], "-destination");
    std::vector<float> l(64), r(64);
    host.render(64, l.data(), r.data());
    // The message was queued in the host during the release, so it still reaches the instrument at
    // a render after the input has shut down.
    EXPECT_EQ(log.midi, (std::vector<std::array<uint8_t, 3>>{{0xB0, 123, 0}}));
}

// Events keep arriving on a MIDI thread while the input is released: release returns only
// once no handler can run any more.
TEST(MIDIInputLifetime, ReleaseWhileEventsArrive) {
    FakeMIDISystem system;
    FakeInstrumentLog log;
    auto host = std::make_unique<InstrumentHost>(256, PlatformServices::system().components);
    host->install(std::make_unique<FakeInstrument>(log), "Fake");
    auto input = std::make_unique<MIDIInput>(*host, system.factory());
    input->start();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::vector<MIDIEventPacket> packets{packetOf({0x20903C64})};
        while (!stop.load()) system.sendToInputPort(listOf(packets));
    });
    // Gives the sender time to get going, so that the release meets events in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The input has to go before the host, because its handlers pass messages to the host. The
    // sender keeps running until after both are gone, so events also arrive when there is no input
    // left.
    input.reset();
    host.reset();
    stop = true;
    sender.join();
}
