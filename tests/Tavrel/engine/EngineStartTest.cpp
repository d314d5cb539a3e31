/*
 * Drives the engine through starting, failing, being interrupted and losing its device, and checks
 * when it opens a stream again. A test posts a session notification or breaks the manual device,
 * then pumps the main queue, where the engine reacts. Delayed reactions such as retries run only
 * when advance moves the manual clock, so their times can be checked to a hundredth of a second.
 * The device's counts of opens and starts tell a rebuilt stream from one that was kept.
 */
#include <gtest/gtest.h>

#include "EngineDevice.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "platform/notify/NotificationCenter.h"

using namespace tavrel;
using tavrel::testing::EngineOnManualDevice;

using EngineStart = EngineOnManualDevice;

TEST_F(EngineStart, RunsTheRenderPassOnTheDeviceItOpened) {
    engine->start();
    ASSERT_TRUE(engine->hasRemoteIO());
    EXPECT_TRUE(engine->alive());
    EXPECT_FALSE(engine->needsResume());
    EXPECT_TRUE(engine->hasGrowTimer());
    // A start leaves the first three chunks of the tape ready before any pass has run. Later ones
    // are left to the grow timer.
    for (int c = 0; c < 3; ++c) EXPECT_NE(EngineTestAccess::tape(*engine).chunk(c), nullptr) << "chunk " << c;
    EXPECT_EQ(engine->inputChannelCount(), 2);

    // The step helper fills the output with -9 first, so a match proves that the pass wrote these
    // samples.
    ASSERT_TRUE(step(256, 0.25f, -0.5f));
    EXPECT_FLOAT_EQ(outL[10], 0.25f);  // monitored input
    EXPECT_FLOAT_EQ(outR[10], -0.5f);
    EXPECT_EQ(engine->renderPasses(), 1u);

    engine->start();  // running: no second unit
    EXPECT_EQ(device->opens(), 1);

    engine->stop();
    EXPECT_FALSE(engine->hasRemoteIO());
    EXPECT_FALSE(engine->alive());
    EXPECT_FALSE(engine->hasGrowTimer());
    // With the unit gone the device has no stream to render, which step reports as false.
    EXPECT_FALSE(step());
}

TEST_F(EngineStart, TakesTheRateAndChannelsTheDeviceGranted) {
    // The engine made in SetUp goes first, so none is left on the old device when the session gets
    // the new one.
    engine.reset();
    device = std::make_shared<audio::ManualDevice>(44100.0, 128, 1);
    session().useManualDeviceForTesting(device);
    engine = makeEngine();
    engine->setPreferredBufferFrames(128);
    engine->start();
    EXPECT_EQ(engine->sampleRate(), 44100.0);
    EXPECT_EQ(engine->inputChannelCount(), 1);
    EXPECT_EQ(engine->currentBufferFrames(), 128);
    // The right value, 0.9, must not be heard: the device granted a single channel.
    ASSERT_TRUE(step(128, 0.25f, 0.9f));
    EXPECT_FLOAT_EQ(outR[5], 0.25f);  // mono: left on both sides
}

TEST_F(EngineStart, DeniedRecordingPlaysWithSilentInput) {
    session().setRecordPermissionForTesting(audio::RecordPermission::denied);
    engine->start();
    EXPECT_EQ(engine->inputChannelCount(), 0);
    EXPECT_FALSE(device->openedInput());
    // The device is stepped with 0.5, yet the pass must write silence: without permission the
    // stream was opened with no input.
    ASSERT_TRUE(step(256, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(outL[3], 0.0f);
}

TEST_F(EngineStart, PicksThePreferredInputWhenItIsOffered) {
    device->setInputs({{"manual:a", "A", "manual"}, {"manual:b", "B", "manual"}});
    struct Case {
        std::optional<std::string> preferred;
        std::string opened;
    };
    const Case cases[] = {
        {std::nullopt, "manual:a"},
        {"manual:b", "manual:b"},
        {"manual:b|7", "manual:b"},  // a data-source part is ignored: Linux inputs have none
        {"manual:gone", "manual:a"},
        {"|", "manual:a"},
        {"", "manual:a"},
    };
    // The preference is set while the engine is stopped and read by the next start, so each round
    // ends with a stop. A preferred input that is not offered falls back to the first one in the
    // list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred.value_or("none"));
        engine->setPreferredInputUID(c.preferred);
        engine->start();
        EXPECT_EQ(device->openedInput(), c.opened);
        EXPECT_EQ(engine->currentInputID(), c.opened);
        engine->stop();
    }
    const std::vector<AudioEngine::InputOption> expected{{"manual:a", "A", "manual"}, {"manual:b", "B", "manual"}};
    EXPECT_EQ(engine->availableInputs(), expected);
}

TEST_F(EngineStart, RetriesAFailingStartFiveTimesThenWaits) {
    device->setStartFailure("device busy");
    engine->start();
    EXPECT_EQ(device->starts(), 1);
    EXPECT_FALSE(engine->hasRemoteIO());
    EXPECT_FALSE(engine->hasGrowTimer());
    // Retries 0.3, 0.6, 0.9, 1.2 and 1.5 s after the failures they answer.
    const double gaps[] = {0.3, 0.6, 0.9, 1.2, 1.5};
    // Before retry i + 1 the device has seen i + 1 starts. For i = 2 the count is still 3 at 0.89
    // s after the last failure and becomes 4 at 0.9 s. The clock stops exactly on each retry, so
    // the next gap is measured from there.
    for (int i = 0; i < 5; ++i) {
        advance(gaps[i] - 0.01);
        EXPECT_EQ(device->starts(), i + 1) << "retry " << i + 1 << " came early";
        advance(0.01);
        EXPECT_EQ(device->starts(), i + 2) << "retry " << i + 1 << " missing";
    }
    advance(30.0);
    // The first start and five retries make 6, and half a minute more brings no seventh.
    EXPECT_EQ(device->starts(), 6);
    EXPECT_TRUE(engine->needsResume());

    // Becoming active starts again with a fresh count.
    device->setStartFailure("");
    session().postDidBecomeActive();
    dispatch::mainQueue().pump();
    EXPECT_TRUE(engine->hasRemoteIO());
    EXPECT_FALSE(engine->needsResume());
    EXPECT_EQ(engine->startRetries(), 0);
}

TEST_F(EngineStart, AnInterruptionAfterTheRetriesRanOutStillLetsItComeBack) {
    device->setStartFailure("device busy");
    engine->start();
    // The five gaps add up to 4.5 s, so ten seconds uses up all the retries.
    advance(10.0);
    ASSERT_EQ(device->starts(), 6);
    device->setStartFailure("");
    // No unit is running when the interruption begins. The wish to resume must come from the
    // failed start and survive the interruption, or its end would start nothing.
    session().postInterruption(audio::kInterruptionBegan);
    dispatch::mainQueue().pump();
    EXPECT_TRUE(engine->needsResume());
    session().postInterruption(audio::kInterruptionEnded);
    dispatch::mainQueue().pump();
    // The restart follows 0.15 s after the end of an interruption, not at once.
    advance(0.15);
    EXPECT_TRUE(engine->hasRemoteIO());
}

TEST_F(EngineStart, AnInterruptionEndsARecordingAndResumesOnlyWhatWasRunning) {
    int interrupted = 0;
    // Counts the calls, so the end of the interruption can be shown not to report the same
    // recording twice.
    engine->setRecordingInterruptedHandler([&] { ++interrupted; });
    engine->start();
    engine->setLayering(true);
    session().postInterruption(audio::kInterruptionBegan);
    dispatch::mainQueue().pump();
    EXPECT_FALSE(engine->layering());
    EXPECT_FALSE(engine->hasRemoteIO());
    EXPECT_EQ(interrupted, 1);

    session().postInterruption(audio::kInterruptionEnded);
    // The engine comes back 0.15 s after the interruption ends: still down at 0.14, up one
    // hundredth later.
    advance(0.14);
    EXPECT_FALSE(engine->hasRemoteIO());
    advance(0.01);
    EXPECT_TRUE(engine->hasRemoteIO());
    EXPECT_EQ(interrupted, 1);

    // Never started: an interruption's end starts nothing.
    engine->stop();
    AudioEngine idle(1.0, PlatformServices::system());
    session().postInterruption(audio::kInterruptionBegan);
    session().postInterruption(audio::kInterruptionEnded);
    // Well past the 0.15 s delay, so a restart scheduled by mistake would have happened by now.
    advance(1.0);
    EXPECT_FALSE(idle.hasRemoteIO());
    EXPECT_FALSE(idle.needsResume());
}

TEST_F(EngineStart, ARouteChangeRebuildsOnlyWhenTheDeviceWentAway) {
    session().postRouteChange(audio::kRouteChangeOldDeviceUnavailable);
    dispatch::mainQueue().pump();
    EXPECT_EQ(device->opens(), 0);  // stopped: nothing to rebuild

    engine->start();
    session().postRouteChange(1);  // a new device appeared: ignored
    dispatch::mainQueue().pump();
    EXPECT_EQ(device->opens(), 1);

    // The second start below is the device's second open, which makes the rebuild after the
    // unplugging the third.
    device->setInputs({{"manual:test", "Test input", "manual"}, {"manual:usb", "USB", "manual"}});
    engine->stop();
    engine->setPreferredInputUID("manual:usb");
    engine->start();
    ASSERT_EQ(device->openedInput(), "manual:usb");
    device->removeInput("manual:usb");  // unplugged: the unit's monitor notices
    // The monitor notices on a thread of its own in real time, so this waits by the wall clock
    // instead of advancing the manual one.
    ASSERT_TRUE(pumpUntil([&] { return device->opens() == 3; }));
    EXPECT_TRUE(engine->hasRemoteIO());
    // The preferred input is still the unplugged one, so the rebuild falls back to the input that
    // remains.
    EXPECT_EQ(device->openedInput(), "manual:test");
}

TEST_F(EngineStart, AMediaServicesResetRestartsWithTheLoopIntact) {
    engine->start();
    engine->setLayering(true);
    // Forty passes of 256 make 10240 frames: more than the shortest take that can close, and past
    // frame 5000, which is compared below.
    for (int i = 0; i < 40; ++i) step(256, 0.5f, -0.5f);
    engine->setLayering(false);
    // The request to end the take needs one more pass before loopFrames holds the loop's length.
    step();
    const int64_t frames = engine->loopFrames();
    ASSERT_GT(frames, 0);
    const float sample = engine->tape().frameAt(5000)[0];

    device->failStream();  // the server went away
    ASSERT_TRUE(pumpUntil([&] { return device->opens() == 2; }));
    EXPECT_TRUE(engine->hasRemoteIO());
    EXPECT_TRUE(engine->alive());
    EXPECT_EQ(engine->loopFrames(), frames);
    // The same sample at the same frame shows that the rebuild kept the tape's content, not just
    // its length.
    EXPECT_EQ(engine->tape().frameAt(5000)[0], sample);
    EXPECT_TRUE(step());

    // A reset while stopped only remembers to come back.
    engine->stop();
    session().postMediaServicesReset();
    dispatch::mainQueue().pump();
    EXPECT_FALSE(engine->hasRemoteIO());
    EXPECT_TRUE(engine->needsResume());
    session().postDidBecomeActive();
    dispatch::mainQueue().pump();
    EXPECT_TRUE(engine->hasRemoteIO());
}

TEST_F(EngineStart, ARenderPathThatStalledIsRebuiltOnBecomingActive) {
    engine->start();
    // Becoming active opens a 0.3 s window in which at least one pass must render. The step below
    // is that pass, so the unit is kept.
    session().postDidBecomeActive();
    dispatch::mainQueue().pump();
    step();  // renders within the window: kept
    advance(0.3);
    EXPECT_EQ(device->opens(), 1);

    session().postDidBecomeActive();
    dispatch::mainQueue().pump();
    // No step follows this second activation. The unit is still kept at 0.29 s and replaced at 0.3
    // s, the second open.
    advance(0.29);
    EXPECT_EQ(device->opens(), 1);
    advance(0.01);  // nothing rendered in 0.3 s
    EXPECT_EQ(device->opens(), 2);
    EXPECT_TRUE(engine->hasRemoteIO());
}

TEST_F(EngineStart, TheGrowTimerKeepsChunksAheadOfTheRecording) {
    engine->start();
    ASSERT_EQ(EngineTestAccess::tape(*engine).chunk(3), nullptr);
    // The playhead now stands in chunk 2, while the start made only chunks 0 to 2. The timer has
    // to add 3 and 4.
    EngineTestAccess::setPlayhead(*engine, engine->tape().chunkFrames * 2 + 5);  // as if 20 s were recorded
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // This loop neither pumps the main queue nor moves the manual clock, so the chunks have to be
    // made on another thread in real time.
    while (EngineTestAccess::tape(*engine).chunk(4) == nullptr && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(EngineTestAccess::tape(*engine).chunk(4), nullptr);
    // Growth stops two chunks ahead of the playhead: with the playhead in chunk 2, chunk 5 is not
    // made yet.
    EXPECT_EQ(EngineTestAccess::tape(*engine).chunk(5), nullptr);
}
