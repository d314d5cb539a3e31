#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FakeInstrument.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/render/MIDIEventRing.h"
#include "platform/services/PlatformServices.h"

using namespace tavrel;
using tavrel::testing::FakeInstrument;
using tavrel::testing::FakeInstrumentLog;

namespace {

struct HostFixture : ::testing::Test {
    FakeInstrumentLog log;  // outlives the host, which destroys the instrument that writes it
    InstrumentHost host{512, PlatformServices::system().components};
    std::vector<float> inL = std::vector<float>(512, 0.5f);
    std::vector<float> inR = std::vector<float>(512, 0.5f);

    FakeInstrument* load(float level = 0.25f) {
        auto instrument = std::make_unique<FakeInstrument>(log, level);
        FakeInstrument* raw = instrument.get();
        host.install(std::move(instrument), "Fake");
        return raw;
    }
    void pass(uint32_t n = 64) { host.render(n, inL.data(), inR.data()); }
};

}  // namespace

TEST_F(HostFixture, EmptyHostLeavesInputAndCountsPasses) {
    pass();
    pass(512);
    pass(513);  // beyond maxFrames: skipped, not counted
    EXPECT_EQ(host.renderPass.load(), 2u);
    EXPECT_EQ(inL[0], 0.5f);
    EXPECT_FALSE(host.isLoaded());
}

TEST_F(HostFixture, InstrumentIsAddedToTheInput) {
    load();
    pass(64);
    EXPECT_FLOAT_EQ(inL[0], 0.75f);
    EXPECT_FLOAT_EQ(inR[63], 0.25f);
    EXPECT_EQ(inL[64], 0.5f);  // only the pass's frames
    EXPECT_EQ(host.loadedName(), "Fake");
    EXPECT_TRUE(host.hasV2Unit());
}

TEST_F(HostFixture, RenderErrorIsNotMixed) {
    load()->status = -10863;
    pass();
    EXPECT_EQ(inL[0], 0.5f);
    EXPECT_EQ(inR[0], 0.5f);
    EXPECT_EQ(host.renderPass.load(), 1u);
    EXPECT_EQ(host.renderErrors.load(), 1u);
}

TEST_F(HostFixture, SingleBufferIsHeardOnBothSides) {
    load()->mono = true;
    pass();
    EXPECT_FLOAT_EQ(inL[0], 0.75f);
    EXPECT_FLOAT_EQ(inR[0], 0.75f);
}

TEST_F(HostFixture, CopyIsBoundedByTheBufferTheUnitHandsBack) {
    load()->ownFrames = 16;  // a 16-frame buffer for a 64-frame pass
    pass(64);
    EXPECT_FLOAT_EQ(inL[15], 1.0f);
    EXPECT_EQ(inL[16], 0.5f);
}

TEST_F(HostFixture, NoInstrumentDropsMessages) {
    host.sendMIDI(0x90, 60, 100);
    EXPECT_EQ(host.pendingMIDI(), 0u);
    load();
    pass();
    EXPECT_TRUE(log.midi.empty());
}

TEST_F(HostFixture, MIDIReachesTheInstrumentBeforeItsRender) {
    load();
    host.sendMIDI(0x90, 60, 100);
    host.sendMIDI(0x80, 60, 0);
    EXPECT_EQ(host.pendingMIDI(), 2u);
    pass();
    ASSERT_EQ(log.midi.size(), 2u);
    EXPECT_EQ(log.midi[0], (std::array<uint8_t, 3>{0x90, 60, 100}));
    EXPECT_EQ(host.pendingMIDI(), 0u);
}

TEST_F(HostFixture, InvalidMessagesAreNeverSent) {
    load();
    host.sendMIDI(0x90, 128, 100);  // note above 127
    host.sendMIDI(0x90, 60, 200);
    host.sendMIDI(0x3C, 60, 100);  // no status byte
    EXPECT_EQ(host.pendingMIDI(), 0u);
}

TEST_F(HostFixture, PendingEventsAreDroppedWhenTheInstrumentIsReplaced) {
    FakeInstrumentLog newLog;
    load();
    host.sendMIDI(0x90, 60, 100);
    host.install(std::make_unique<FakeInstrument>(newLog), "Second");
    EXPECT_TRUE(log.destroyed.load());
    host.sendMIDI(0x90, 64, 100);
    pass();
    host.unload();
    ASSERT_EQ(newLog.midi.size(), 1u);
    EXPECT_EQ(newLog.midi[0][1], 64);
}

TEST_F(HostFixture, FullRingCountsDrops) {
    load();
    for (size_t i = 0; i < InstrumentHost::kMIDIRingCapacity + 3; ++i) host.sendMIDI(0xB0, 1, 2);
    EXPECT_EQ(host.droppedMIDI(), 3u);
    pass();
    EXPECT_EQ(log.midi.size(), InstrumentHost::kMIDIRingCapacity);
}

TEST_F(HostFixture, UnloadOnAnEmptyHostRaisesTheGeneration) {
    const uint64_t before = host.loadGeneration.load();
    host.unload();
    EXPECT_EQ(host.loadGeneration.load(), before + 1);
}

// A render thread plays a slow instrument while the main thread and a MIDI thread send notes
// and unload: the instrument must never be destroyed inside a render (the fake checks), and
// nothing may race (this test also runs under ThreadSanitizer).
TEST_F(HostFixture, UnloadWhilePlaying) {
    for (int round = 0; round < 20; ++round) {
        FakeInstrumentLog roundLog;
        auto instrument = std::make_unique<FakeInstrument>(roundLog);
        instrument->renderSleepUs = 300;
        host.install(std::move(instrument), "Slow");
        std::atomic<bool> stop{false};
        std::thread render([&] {
            std::vector<float> l(256), r(256);
            while (!stop.load()) host.render(256, l.data(), r.data());
        });
        std::thread midi([&] {
            while (!stop.load()) host.sendMIDI(0x90, 60, 100);
        });
        while (roundLog.renders.load() < 2) std::this_thread::yield();
        host.sendMIDI(0x80, 60, 0);
        host.unload();
        EXPECT_FALSE(host.isLoaded());
        stop = true;
        render.join();
        midi.join();
        // A pass the machine's load kept inside the instrument past the unload's bound only
        // delays its end: the next collection, with no pass running, destroys it.
        host.unload();
        EXPECT_TRUE(roundLog.destroyed.load());
        EXPECT_EQ(host.deferredReleases(), 0u);
    }
}

// A render pass stalled inside the instrument once hung unload for ever; now unload returns,
// keeps the instrument alive, and a later unload frees it once the pass has ended.
TEST_F(HostFixture, UnloadReturnsWhileARenderIsStalledInsideTheInstrument) {
    std::atomic<bool> stall{true};
    load()->stall = &stall;
    std::thread render([&] { pass(); });
    while (!log.insideRender.load()) std::this_thread::yield();

    host.unload();
    EXPECT_FALSE(host.isLoaded());
    EXPECT_FALSE(log.destroyed.load());
    EXPECT_EQ(host.deferredReleases(), 1u);

    stall = false;
    render.join();
    host.unload();
    EXPECT_TRUE(log.destroyed.load());
    EXPECT_EQ(host.deferredReleases(), 0u);
}

TEST(MIDIEventRingTest, OneProducerOneConsumerKeepOrder) {
    MIDIEventRing<64> ring;
    constexpr int kEvents = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kEvents;) {
            if (ring.push(MIDIEvent{static_cast<uint64_t>(i), 0x90, 0, 0})) ++i;
        }
    });
    uint64_t expected = 0;
    MIDIEvent event;
    while (expected < kEvents) {
        if (ring.pop(&event)) {
            ASSERT_EQ(event.token, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_FALSE(ring.pop(&event));
}
