// Notes from JACK MIDI clients reach the built-in synth through MIDI input, and the engine's
// pass (driven here buffer by buffer) hears and records them. Against the JACK server
// scripts/with-servers starts for the case ($JACK_DEFAULT_SERVER).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "EngineHarness.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/AudioSession.h"
#include "platform/jack/JackClient.h"
#include "platform/midi/JackMIDISender.h"

using namespace tavrel;
using tavrel::testing::addedName;
using tavrel::testing::JackMIDISender;

namespace {

struct JackMIDIEngine : ::testing::Test {
    // Watches the graph; another program may hold the name "Tavrel" already.
    JackMIDISender observer{"midi-jack-observer"};
    std::string destination;  // the full JACK name of this engine's MIDI port
    tavrel::testing::EngineHarness h;
    std::shared_ptr<jack::JackClient> joined;

    void SetUp() override {
        if (!observer.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        const auto before = observer.midiInputPorts("Tavrel", "Tavrel");
        for (const auto& info : h.engine.instrument()->availableInstruments()) {
            if (info.name == "Synth") {
                ASSERT_EQ(h.engine.instrument()->loadV2(info), std::nullopt);
            }
        }
        ASSERT_TRUE(h.engine.instrument()->isLoaded());
        // As the engine's start does, off the main thread: the MIDI input joins a client already open.
        joined = audio::AudioSession::shared().joinServer(5.0);
        ASSERT_TRUE(joined) << "no client of the JACK server opened";
        h.engine.midiInput()->start();
        h.engine.midiInput()->start();
        ASSERT_TRUE(h.engine.midiInput()->started());
        destination = addedName(before, observer.midiInputPorts("Tavrel", "Tavrel"));
        ASSERT_FALSE(destination.empty()) << "the engine's MIDI port is not in the JACK graph";
    }

    // Renders passes until the instrument is heard, for at most `limit` of wall time.
    bool heardWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            h.pass(256);
            for (float x : h.outL)
                if (std::fabs(x) > 0.01f) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

}  // namespace

TEST_F(JackMIDIEngine, NotesSentToTheTavrelDestinationArePlayed) {
    JackMIDISender sender("midi-jack-dest");
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(sender.connectTo(destination));
    EXPECT_FALSE(heardWithin(std::chrono::milliseconds(50)));
    sender.send(0x92, 64, 120);  // channel 3: played on channel 1
    EXPECT_TRUE(heardWithin(std::chrono::seconds(10)));
}

TEST_F(JackMIDIEngine, AnOrdinarySourceIsConnectedByItselfAndRecorded) {
    JackMIDISender sender("midi-jack-source");  // appears after start: the watcher connects it
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(sender.waitConnectedTo(destination)) << "the new source was not connected";
    h.engine.setLayering(true);  // first take
    sender.send(0x90, 57, 127);
    ASSERT_TRUE(heardWithin(std::chrono::seconds(10)));
    h.run(4800);
    h.engine.setLayering(false);
    h.run(256);
    ASSERT_GT(h.engine.loopFrames(), 4800);
    float taped = 0;
    for (int64_t f = 0; f < h.engine.loopFrames(); ++f)
        taped = std::max(taped, std::fabs(h.engine.tape().frameAt(f)[0]));
    EXPECT_GT(taped, 0.01f);
}
