// The MIDI client on a JACK client of its own. Runs against the JACK server scripts/with-servers
// starts for the case (JACK_DEFAULT_SERVER).
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi/JackMIDISender.h"
#include "platform/midi/MIDIClient.h"
#include "platform/midi/UMP.h"

using namespace tavrel::midi;
using tavrel::testing::addedName;
using tavrel::testing::JackMIDISender;

namespace {

// What the client handed over, with waits that end on the event (bounded generously: a loaded
// machine may be slow, but a lost message never arrives).
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> words;
    int notifications = 0;

    MIDIReceiveBlock block() {
        return [this](const MIDIEventList& list) {
            {
                std::lock_guard lock(mutex);
                forEachUMPMessage(list, [&](const uint32_t* w, uint32_t) { words.push_back(w[0]); });
            }
            changed.notify_all();
        };
    }
    void notified() {
        {
            std::lock_guard lock(mutex);
            ++notifications;
        }
        changed.notify_all();
    }
    template <typename F>
    bool waitFor(F condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), condition);
    }
};

bool portExists(jack_client_t* client, const char* name) { return jack_port_by_name(client, name) != nullptr; }

class JackMIDIClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (!observer.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        const auto before = observer.midiInputPorts("TavrelMIDI", "Tavrel");
        std::string error;
        client = createMIDIClient(
            "TavrelMIDI",
            [this](const MIDINotification& n) {
                if (n.messageID == MIDINotificationMessageID::setupChanged) received.notified();
            },
            &error);
        if (!client) GTEST_SKIP() << "no MIDI system: " << error;
        ASSERT_EQ(client->createInputPort("TavrelIn", MIDIProtocolID::MIDI1_0, received.block()), noErr);
        ASSERT_EQ(client->createDestination("Tavrel", MIDIProtocolID::MIDI1_0, received.block()), noErr);
        destination = addedName(before, observer.midiInputPorts("TavrelMIDI", "Tavrel"));
        ASSERT_FALSE(destination.empty()) << "the destination is not in the JACK graph";
    }
    // Watches the graph; another program may hold the name "TavrelMIDI" already.
    JackMIDISender observer{"midi-client-test"};
    std::string destination;  // the destination's full JACK port name
    Received received;
    std::unique_ptr<MIDIClient> client;
};

}  // namespace

TEST_F(JackMIDIClient, DestinationReceivesAsUMPWords) {
    JackMIDISender sender("midi-client-test-a");
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(sender.connectTo(destination));
    sender.send(0x93, 60, 100);
    sender.send(0xC1, 7, 0);
    ASSERT_TRUE(received.waitFor([&] { return received.words.size() >= 2; }));
    EXPECT_EQ(received.words[0], 0x20933C64u);
    EXPECT_EQ(received.words[1], 0x20C10700u);
}

TEST_F(JackMIDIClient, NewSourceIsAnnouncedAndConnectedOnce) {
    const int before = received.notifications;
    JackMIDISender sender("midi-client-test-b");
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(received.waitFor([&] { return received.notifications > before; }));
    // Connecting every source twice (as a reconnect does) must not double what arrives.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < client->numberOfSources(); ++i) client->connectSource(i);
    }
    ASSERT_TRUE(sender.waitConnectedTo(destination));
    // A doubled connection delivers each message twice in the same cycle: the first copy of
    // the second message comes after both copies of the first.
    sender.send(0x90, 62, 90);
    ASSERT_TRUE(received.waitFor([&] { return !received.words.empty(); }));
    sender.send(0x80, 62, 0);
    ASSERT_TRUE(received.waitFor([&] { return received.words.back() == 0x20803E00u; }));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.words, (std::vector<uint32_t>{0x20903E5A, 0x20803E00}));
}

TEST_F(JackMIDIClient, DisposedClientLeavesTheGraph) {
    client->disposeDestination();
    client->disposeInputPort();
    client.reset();
    EXPECT_FALSE(portExists(observer.client(), destination.c_str()));
}
