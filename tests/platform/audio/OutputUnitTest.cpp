/*
 * Drives an output unit from a hand-stepped device, and at the end from a real device thread, to
 * check what the render callback is handed, when it runs and what the session announces. The
 * fixture chains queue, notification center, session and unit, and gives the session the manual
 * device. A test sets its options on the unit, starts it and then calls step(), whose result says
 * whether the device ran and whose output buffers hold the doubled input. Notifications are
 * collected by pumping the queue on the test's own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/audio/ManualDevice.h"
#include "platform/audio/OutputUnit.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/NotificationCenter.h"

using namespace tavrel::audio;
using tavrel::dispatch::MainQueue;
using tavrel::notify::Notification;
using tavrel::notify::NotificationCenter;
using namespace std::chrono_literals;

namespace {

// A render callback that plays the input it is handed back doubled, recording slice sizes and
// the input channels it was handed.
struct Doubler {
    std::vector<uint32_t> slices;
    std::atomic<int> calls{0};
    // Minus one means that no callback has run yet; zero is a real answer, given when there is no
    // input.
    int inputChannels = -1;

    // The unit takes a plain function and a context pointer, so this is static and finds its
    // Doubler through the context. Registering it with any other context type would break the
    // cast.
    static OSStatus render(void* context, const float* const* in, int inputChannels, float* const* out,
                           uint32_t frames) {
        auto* self = static_cast<Doubler*>(context);
        self->calls.fetch_add(1);
        // Recording stops after 64 slices to bound the vector; later slices are still rendered and
        // counted.
        if (self->slices.size() < 64) self->slices.push_back(frames);
        self->inputChannels = inputChannels;
        // A channel that was not handed over is read as silence, and in[1] is touched only when
        // there are two. A mono device thus gives a right output of zero.
        const float* inL = inputChannels > 0 ? in[0] : nullptr;
        const float* inR = inputChannels > 1 ? in[1] : nullptr;
        // Both sides are written unconditionally, so the unit must supply two writable buffers
        // even when step() was given no right output.
        float* outL = out[0];
        float* outR = out[1];
        for (uint32_t i = 0; i < frames; ++i) {
            outL[i] = 2 * (inL ? inL[i] : 0.0f);
            outR[i] = 2 * (inR ? inR[i] : 0.0f);
        }
        return noErr;
    }
};

// The members stand in order of dependence: the center takes the queue, the session the center and
// the unit the session. Destruction runs the other way, so the unit goes before the session it
// refers to.
struct ManualFixture : ::testing::Test {
    MainQueue queue;
    NotificationCenter center{queue};
    AudioSession session{center};
    std::shared_ptr<ManualDevice> device = std::make_shared<ManualDevice>(48000.0, 256, 2);
    OutputUnit unit{session};
    Doubler doubler;

    void SetUp() override {
        session.useManualDeviceForTesting(device);
        unit.setRenderCallback(&Doubler::render, &doubler);
    }
    // Options such as the slice limit have to be set before this call. A failed ASSERT here
    // returns from this helper only, and the test body carries on with the failure recorded.
    void startUnit() {
        ASSERT_EQ(unit.initialize(), noErr);
        ASSERT_EQ(unit.start(), noErr);
    }
    template <typename Pred>
    static bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    }
};

// Every sample differs from its neighbours, so a shifted or repeated stretch shows up in a
// comparison. With n 150 and scale 0.001 the values run from 0 to 0.149.
std::vector<float> ramp(size_t n, float scale) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i);
    return v;
}

}  // namespace

TEST_F(ManualFixture, RendersEachStepAndPullsTheInputBus) {
    startUnit();
    // Opposite slopes tell the two sides apart.
    const auto inL = ramp(256, 0.001f), inR = ramp(256, -0.001f);
    std::vector<float> outL(256), outR(256);
    ASSERT_TRUE(device->step(256, inL.data(), inR.data(), outL.data(), outR.data()));
    EXPECT_EQ(doubler.inputChannels, 2);
    for (int i = 0; i < 256; ++i) {
        ASSERT_FLOAT_EQ(outL[i], 2 * inL[i]);
        ASSERT_FLOAT_EQ(outR[i], 2 * inR[i]);
    }
    EXPECT_EQ(session.sampleRate(), 48000.0);
    // The duration follows from the device's buffer: 256 frames at 48000 Hz are about 5.3 ms.
    EXPECT_DOUBLE_EQ(session.ioBufferDuration(), 256.0 / 48000.0);
    ASSERT_TRUE(session.currentInput());
    EXPECT_EQ(session.currentInput()->uid, "manual:test");
}

TEST_F(ManualFixture, SplitsABufferLargerThanTheMaximumSlice) {
    unit.setMaximumFramesPerSlice(64);
    startUnit();
    const auto inL = ramp(150, 0.001f);
    std::vector<float> outL(150);
    ASSERT_TRUE(device->step(150, inL.data(), inL.data(), outL.data(), nullptr));
    // 150 frames are cut into 64, 64 and the 22 left over; the last slice is short and not padded.
    EXPECT_EQ(doubler.slices, (std::vector<uint32_t>{64, 64, 22}));
    for (int i = 0; i < 150; ++i) ASSERT_FLOAT_EQ(outL[i], 2 * inL[i]) << i;
}

// Each slice is handed its own stretch of the device's buffers; with input off there is nothing
// to hand.
TEST_F(ManualFixture, HandsEachSliceItsStretchOfTheDeviceInput) {
    unit.setMaximumFramesPerSlice(64);
    startUnit();
    const auto inL = ramp(150, 0.001f), inR = ramp(150, -0.002f);
    std::vector<float> outL(150), outR(150);
    ASSERT_TRUE(device->step(150, inL.data(), inR.data(), outL.data(), outR.data()));
    EXPECT_EQ(doubler.slices, (std::vector<uint32_t>{64, 64, 22}));
    EXPECT_EQ(doubler.inputChannels, 2);
    // The slice borders matter most: sample 64 opens the second slice and must be 2 × 0.064 =
    // 0.128 on the left. A slice handed the start of the buffer again would give 0.
    for (int i = 0; i < 150; ++i) {
        ASSERT_FLOAT_EQ(outL[i], 2 * inL[i]) << i;
        ASSERT_FLOAT_EQ(outR[i], 2 * inR[i]) << i;
    }
    // The first unit lets go of the session's device before a second one opens it.
    unit.dispose();

    OutputUnit deaf{session};
    deaf.setInputEnabled(false);
    deaf.setRenderCallback(&Doubler::render, &doubler);
    ASSERT_EQ(deaf.initialize(), noErr);
    ASSERT_EQ(deaf.start(), noErr);
    ASSERT_TRUE(device->step(64, inL.data(), inR.data(), outL.data(), outR.data()));
    EXPECT_EQ(doubler.inputChannels, 0);
    // With input on this would be 2 × 0.010 = 0.02, which is also what the earlier step left in
    // outL, so the unit must really write zeros here.
    EXPECT_FLOAT_EQ(outL[10], 0.0f);
}

TEST_F(ManualFixture, PullsSilenceWhereThereIsNoInput) {
    struct Case {
        const char* name;
        bool inputEnabled;
        bool playbackOnly;
        int deviceChannels;
        float expectL, expectR;
    };
    // The input is a constant 0.5 on the left and -0.5 on the right, so a connected side gives 1
    // or -1 after doubling. The mono row expects a silent right side, not a copy of the left.
    const Case cases[] = {
        {"stereo", true, false, 2, 1.0f, -1.0f},
        {"mono device", true, false, 1, 1.0f, 0.0f},
        {"input disabled", false, false, 2, 0.0f, 0.0f},
        {"playback-only session", true, true, 2, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device and the playback-only setting belong to the session, so each case builds its
        // own and nothing carries over.
        AudioSession s{center};
        auto d = std::make_shared<ManualDevice>(48000.0, 32, c.deviceChannels);
        s.useManualDeviceForTesting(d);
        s.setPlaybackOnly(c.playbackOnly);
        OutputUnit u(s);
        Doubler dbl;
        u.setRenderCallback(&Doubler::render, &dbl);
        u.setInputEnabled(c.inputEnabled);
        ASSERT_EQ(u.initialize(), noErr);
        ASSERT_EQ(u.start(), noErr);
        std::vector<float> inL(32, 0.5f), inR(32, -0.5f), outL(32), outR(32);
        ASSERT_TRUE(d->step(32, inL.data(), inR.data(), outL.data(), outR.data()));
        EXPECT_FLOAT_EQ(outL[7], c.expectL);
        EXPECT_FLOAT_EQ(outR[7], c.expectR);
    }
}

TEST_F(ManualFixture, StopUninitializeAndDisposeEndTheCallbacks) {
    startUnit();
    ASSERT_TRUE(device->step(64));
    EXPECT_EQ(unit.stop(), noErr);
    EXPECT_FALSE(device->step(64));
    EXPECT_EQ(unit.start(), noErr);
    EXPECT_TRUE(device->step(64));
    unit.dispose();
    EXPECT_FALSE(device->step(64));
    // Two steps ran, one before stop() and one after the restart; the two refused steps must not
    // have reached the callback.
    EXPECT_EQ(doubler.calls.load(), 2);
    unit.dispose();  // twice is harmless
}

TEST_F(ManualFixture, ReportsADeviceThatFailsToOpenOrStart) {
    device->setOpenFailure("device busy");
    EXPECT_EQ(unit.initialize(), kAudioUnitErr_FailedInitialization);
    EXPECT_EQ(unit.lastError(), "device busy");
    device->setOpenFailure("");
    device->setStartFailure("no clock");
    // The same unit is initialized again, so a failed initialize() must leave it fit for another
    // try. The start failure then shows only in start(), not here.
    ASSERT_EQ(unit.initialize(), noErr);
    EXPECT_NE(unit.start(), noErr);
    EXPECT_FALSE(unit.running());
    EXPECT_FALSE(device->step(64));
}

TEST_F(ManualFixture, TellsTheSessionWhenTheStreamDiesOrTheInputGoes) {
    std::vector<Notification> seen;
    auto record = [&](const Notification& n) { seen.push_back(n); };
    auto routeToken = center.addObserver(kRouteChangeNotification, &session, record);
    auto resetToken = center.addObserver(kMediaServicesResetNotification, &session, record);
    // Waits in turns of at most 50 ms, for about three seconds in all, until `count` notifications
    // have been recorded. Since they are recorded during pump(), `seen` needs no lock.
    auto pumpUntil = [&](size_t count) {
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            queue.waitForWork(0.05);
            queue.pump();
            if (seen.size() >= count) return true;
        }
        return false;
    };
    startUnit();

    device->removeInput("manual:test");
    // The first notification is awaited before the stream is made to fail, which fixes the order
    // that the checks on seen[0] and seen[1] rely on.
    ASSERT_TRUE(pumpUntil(1));
    device->failStream();
    ASSERT_TRUE(pumpUntil(2));
    // A repeated notification would have time to be queued here, be delivered by the next pump()
    // and make the size check fail.
    std::this_thread::sleep_for(250ms);  // each is said once
    queue.pump();
    unit.dispose();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, kRouteChangeNotification);
    EXPECT_EQ(std::get<int64_t>(seen[0].userInfo.at(kRouteChangeReasonKey)), kRouteChangeOldDeviceUnavailable);
    EXPECT_EQ(seen[1].name, kMediaServicesResetNotification);
}

TEST(AudioSession, RecordPermissionIsGrantedUnlessATestDeniesIt) {
    MainQueue queue;
    NotificationCenter center{queue};
    AudioSession session{center};
    EXPECT_EQ(session.recordPermission(), RecordPermission::granted);
    session.setRecordPermissionForTesting(RecordPermission::denied);
    EXPECT_EQ(session.recordPermission(), RecordPermission::denied);
}

// A real device thread (the null device when no server is reachable): once dispose() returns
// no render callback may run, however the device thread is timed.
TEST(OutputUnitThreaded, NoCallbackRunsAfterDisposeReturns) {
    // Naming a server that does not exist keeps a JACK server running on the machine from being
    // used. It has to be set before the first unit opens a device.
    setenv("JACK_DEFAULT_SERVER", "tavrel-no-such-server", 1);
    MainQueue queue;
    NotificationCenter center{queue};
    AudioSession session{center};
    // 32 frames at 48000 Hz last about 0.67 ms, so callbacks come often and dispose() is likely to
    // fall close to one.
    session.setPreferredIOBufferDuration(32 / 48000.0);
    // The outcome depends on timing, so it is tried in several rounds.
    for (int round = 0; round < 5; ++round) {
        OutputUnit unit(session);
        std::atomic<int> calls{0};
        unit.setBufferFrames(32);
        unit.setRenderCallback(
            [](void* c, const float* const*, int, float* const*, uint32_t) {
                static_cast<std::atomic<int>*>(c)->fetch_add(1);
                return noErr;
            },
            &calls);
        ASSERT_EQ(unit.initialize(), noErr);
        ASSERT_EQ(unit.start(), noErr);
        // Waits up to a second, 200 times 5 ms, for the device thread to get going, so that
        // dispose() meets a running stream and not one still starting.
        for (int i = 0; i < 200 && calls.load() < 3; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_GE(calls.load(), 3);
        unit.dispose();
        // Read only after dispose() has returned. The 20 ms that follow would hold some 30 periods
        // of 32 frames, so a thread still running would raise the count.
        const int after = calls.load();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls.load(), after);
    }
}
