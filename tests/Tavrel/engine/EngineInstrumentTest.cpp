// The instrument inside the engine's render pass: heard like the microphone and recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/midi/FakeMIDIClient.h"
#include "platform/midi/UMP.h"

using namespace tavrel;

namespace {

// An empty buffer peaks at 0, and a NaN sample is passed over, because std::max keeps its first
// argument when the comparison is false.
float peakOf(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

// A missing synth is recorded as a failure here, and the caller goes on with an empty description.
InstrumentHost::ComponentInfo builtinSynth(InstrumentHost& host) {
    for (const auto& info : host.availableInstruments())
        if (info.name == "Synth") return info;
    ADD_FAILURE() << "the built-in synth is not listed";
    return {};
}

}  // namespace

TEST(EngineInstrument, NotesAreHeardAndRecordedIntoTheLoop) {
    tavrel::testing::EngineHarness h;
    ASSERT_EQ(h.engine.instrument()->loadV2(builtinSynth(*h.engine.instrument())), std::nullopt);
    h.run(1024);
    EXPECT_EQ(peakOf(h.outL), 0.0f);

    h.engine.instrument()->sendMIDI(0x90, 69, 127);
    h.engine.setLayering(true);  // first take
    // Passes of 256 frames make this 37 full passes and one of 128. outL holds only the last pass,
    // so the peak below shows the note still sounding at the end of the take.
    h.run(9600);
    EXPECT_GT(peakOf(h.outL), 0.01f);
    EXPECT_GT(h.engine.readout().peakInR, 0.01f);
    h.engine.instrument()->sendMIDI(0xB0, 120, 0);  // all sound off
    h.engine.setLayering(false);                    // closes the loop
    // The end of the take is taken up by the next pass, which adds nothing to it: the loop is 9600
    // frames, not 9856.
    h.run(256);
    ASSERT_EQ(h.engine.loopFrames(), 9600);

    float taped = 0;
    // Only the second half of the loop is searched, so a sound taped just at the note's start
    // would not be enough.
    for (int64_t f = 4800; f < 9600; ++f) taped = std::max(taped, std::fabs(h.engine.tape().frameAt(f)[0]));
    EXPECT_GT(taped, 0.01f);
}

// Notes keep arriving on a MIDI thread while the engine goes: the MIDI input must be closed
// (its threads joined) before the instrument host it sends to is destroyed.
TEST(EngineInstrument, DestroyingTheEngineWhileNotesArriveJoinsMIDIBeforeTheHostGoes) {
    // Declared before the engine and the thread, so it outlives both users of it.
    midi::FakeMIDISystem system;
    auto engine = std::make_unique<AudioEngine>(1.0, PlatformServices::system());
    EngineTestAccess::replaceMIDIInput(*engine, std::make_unique<MIDIInput>(*engine->instrument(), system.factory()));
    ASSERT_EQ(engine->instrument()->loadV2(builtinSynth(*engine->instrument())), std::nullopt);
    engine->midiInput()->start();
    ASSERT_TRUE(engine->midiInput()->started());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread notes([&] {
        midi::MIDIEventPacket packet;
        packet.wordCount = 1;
        packet.words[0] = midi::umpChannelVoice1(0x90, 60, 100);
        midi::MIDIEventList list;
        list.numPackets = 1;
        list.packets = &packet;
        while (!stop.load()) {
            system.sendToDestination(list);
            sent.fetch_add(1);
        }
    });
    while (sent.load() < 100) std::this_thread::yield();
    // At least 100 lists have gone out and the thread is still sending: stop is set only after the
    // engine is gone, so its destructor runs against live traffic.
    engine.reset();
    stop = true;
    notes.join();
    EXPECT_EQ(system.clientsDestroyed, 1);
}
