#pragma once
// An engine on the manual device of the shared audio session, with the main queue on a
// manual clock: the test decides when buffers render and when delayed blocks run.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/midi/FakeMIDIClient.h"

namespace tavrel::testing {

struct EngineOnManualDevice : ::testing::Test {
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    std::shared_ptr<audio::ManualDevice> device = std::make_shared<audio::ManualDevice>(48000.0, 256, 2);
    midi::FakeMIDISystem midi;  // start opens MIDI input: not the machine's, whose server other tests use
    std::unique_ptr<AudioEngine> engine;
    std::vector<float> outL, outR;

    audio::AudioSession& session() { return audio::AudioSession::shared(); }

    void SetUp() override {
        dispatch::mainQueue().setClock(clock);
        session().useManualDeviceForTesting(device);
        session().setRecordPermissionForTesting(audio::RecordPermission::granted);
        engine = makeEngine();
    }
    std::unique_ptr<AudioEngine> makeEngine() {
        auto e = std::make_unique<AudioEngine>(1.0, PlatformServices::system());
        EngineTestAccess::replaceMIDIInput(*e, std::make_unique<MIDIInput>(*e->instrument(), midi.factory()));
        return e;
    }
    void TearDown() override {
        engine.reset();
        session().useManualDeviceForTesting(nullptr);
        dispatch::mainQueue().setClock(dispatch::systemClock());
    }

    // One hardware buffer of constant input; false when no stream runs.
    bool step(uint32_t n = 256, float inL = 0.0f, float inR = 0.0f) {
        std::vector<float> l(n, inL), r(n, inR);
        outL.assign(n, -9.0f);
        outR.assign(n, -9.0f);
        return device->step(n, l.data(), r.data(), outL.data(), outR.data());
    }

    // Runs main-queue work as it arrives from other threads (the device monitor) until `pred`.
    template <typename Pred>
    bool pumpUntil(Pred pred, double seconds = 3.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            dispatch::mainQueue().waitForWork(0.02);
            dispatch::mainQueue().pump();
            if (pred()) return true;
        }
        return false;
    }
    void advance(double seconds) { dispatch::mainQueue().advanceAndPump(seconds); }
};

}  // namespace tavrel::testing
