// The instrument inside the engine's render pass: heard like the microphone and recorded.
#include <gtest/gtest.h>

#include <cmath>

#include "Tavrel/engine/EngineHarness.h"

using namespace tavrel;

namespace {

float peakOf(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

InstrumentHost::ComponentInfo builtinSynth(InstrumentHost& host) {
    for (const auto& info : host.availableInstruments())
        if (info.name == "Synth") return info;
    ADD_FAILURE() << "the built-in synth is not listed";
    return {};
}

}  // namespace

TEST(EngineInstrument, NotesAreHeardAndRecordedIntoTheLoop) {
    tavrel::testing::EngineHarness h;
    ASSERT_EQ(h.engine.instrument->loadV2(builtinSynth(*h.engine.instrument)), std::nullopt);
    h.run(1024);
    EXPECT_EQ(peakOf(h.outL), 0.0f);

    h.engine.instrument->sendMIDI(0x90, 69, 127);
    h.engine.setLayering(true);  // first take
    h.run(9600);
    EXPECT_GT(peakOf(h.outL), 0.01f);
    EXPECT_GT(h.engine.peakInR.load(), 0.01f);
    h.engine.instrument->sendMIDI(0xB0, 120, 0);  // all sound off
    h.engine.setLayering(false);                  // closes the loop
    h.run(256);
    ASSERT_EQ(h.engine.loopFrames.load(), 9600);

    float taped = 0;
    for (int64_t f = 4800; f < 9600; ++f) taped = std::max(taped, std::fabs(h.engine.loop.frameAt(f)[0]));
    EXPECT_GT(taped, 0.01f);
}

TEST(EngineInstrument, DestroyingTheEngineWithMIDIStartedJoinsBeforeTheHostGoes) {
    auto engine = std::make_unique<AudioEngine>(1.0);
    engine->midiIn->start();  // no MIDI system here is fine: the start prints one line and stays off
    engine.reset();
}
