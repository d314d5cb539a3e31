#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/engine/render/LooperCore.h"

namespace tavrel {
namespace {

using testing::EngineHarness;

// Records a first take of exactly `frames` frames and releases record.
void recordFirstTake(EngineHarness& h, int64_t frames) {
    h.engine.setLayering(true);
    h.run(frames);
    h.engine.setLayering(false);
    h.pass(1);
}

TEST(SoftClip, Values) {
    struct Case {
        float in, out;
    } cases[] = {
        {0.0f, 0.0f},
        {0.5f, 0.5f},
        {2.0f / 3.0f, 2.0f / 3.0f},
        {1.0f, 1.0f - 0.25f / 3.0f},
        {-1.0f, -(1.0f - 0.25f / 3.0f)},
        {4.0f / 3.0f, 1.0f},
        {-4.0f / 3.0f, -1.0f},
        {7.0f, 1.0f},
        {-7.0f, -1.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(looper::softClip(c.in), c.out, 1e-6f) << c.in;
    EXPECT_EQ(looper::softClip(4.0f / 3.0f), 1.0f);  // exactly, not just near
}

TEST(FirstTake, ShortestKeptTakeIsOneFrameOverATenthOfASecond) {
    struct Case {
        int64_t frames, expectedLoop;
    } cases[] = {{4800, 0}, {4801, 4801}, {48000, 48000}};
    for (const Case& c : cases) {
        EngineHarness h;
        h.constantInput(0.25f, 0.25f);
        recordFirstTake(h, c.frames);
        EXPECT_EQ(h.engine.loopFrames(), c.expectedLoop) << c.frames;
    }
}

TEST(FirstTake, DiscardedTakeLeavesNothingBehind) {
    EngineHarness h;
    h.constantInput(0.5f, 0.5f);
    recordFirstTake(h, 4000);
    h.run(8000);  // the fade-out tail must not start a take of its own
    EXPECT_EQ(h.engine.loopFrames(), 0);
    EXPECT_EQ(h.engine.playhead(), 0);

    // The next take starts at frame 0 and is kept whole.
    recordFirstTake(h, 6000);
    EXPECT_EQ(h.engine.loopFrames(), 6000);
}

TEST(FirstTake, RecordsTheFadedInputFromFrameZero) {
    EngineHarness h;
    h.constantInput(0.5f, -0.5f);
    h.engine.setLayering(true);
    h.run(5000);
    EXPECT_EQ(h.engine.playhead(), 5000);
    // The envelope starts writing on the very first sample: 0.0015 × input.
    EXPECT_FLOAT_EQ(h.tape(0)[0], looper::kEnvelopeCoefficient * 0.5f);
    EXPECT_FLOAT_EQ(h.tape(0)[1], looper::kEnvelopeCoefficient * -0.5f);
    EXPECT_GT(h.tape(4999)[0], 0.49f * 0.99f);
    // Output during the first take is the monitored input only.
    EXPECT_FLOAT_EQ(h.outL.back(), 0.5f);
}

TEST(FirstTake, MarkClosesTheLoopAndRecordingGoesOn) {
    EngineHarness h;
    h.constantInput(0.1f, 0.1f);
    h.engine.setLayering(true);
    h.run(4800);
    h.engine.requestMark();  // at the minimum: ignored
    h.pass(1);
    EXPECT_EQ(h.engine.loopFrames(), 0);
    EXPECT_FALSE(EngineTestAccess::hasPending(h.engine, EngineRequest::Kind::mark));

    h.engine.requestMark();
    h.pass(64);
    EXPECT_EQ(h.engine.loopFrames(), 4801);
    EXPECT_EQ(h.engine.playhead(), 64);
    EXPECT_TRUE(h.engine.layering());  // now an overdub
}

TEST(FirstTake, ReachingCapacityBecomesALoopOfCapacity) {
    EngineHarness h;
    const int64_t capacity = h.engine.tape().capacity();
    EngineTestAccess::tape(h.engine).ensure(capacity - 1, 1);
    EngineTestAccess::setPlayhead(h.engine, capacity - 100);
    h.constantInput(0.2f, 0.2f);
    h.engine.setLayering(true);
    h.pass(300);
    EXPECT_EQ(h.engine.playhead(), capacity);  // stopped at the end of the tape
    EXPECT_EQ(h.engine.loopFrames(), 0);
    h.pass(1);  // the next pass turns the full tape into the loop
    EXPECT_EQ(h.engine.loopFrames(), capacity);
    EXPECT_EQ(h.engine.playhead(), 1);
}

TEST(Requests, SeekClampsToTheLoop) {
    struct Case {
        int64_t loop, target, expected;
    } cases[] = {{0, 500, 0}, {1000, 123, 123}, {1000, 999, 999}, {1000, 50000, 999}};
    for (const Case& c : cases) {
        EngineHarness h;
        h.engine.setPlaying(false);  // keep the playhead still after the seek
        EngineTestAccess::setLoopFrames(h.engine, c.loop);
        EngineTestAccess::requestSeekFrame(h.engine, c.target);
        h.pass(16);
        EXPECT_EQ(h.engine.playhead(), c.expected) << c.loop << "/" << c.target;
        EXPECT_EQ(EngineTestAccess::pendingSeek(h.engine), -1);
    }
}

TEST(Requests, ClearReturnsToNoLoopAndLeavesTheSwitches) {
    EngineHarness h;
    h.constantInput(0.3f, 0.3f);
    recordFirstTake(h, 10000);
    h.engine.setLayering(true);
    h.engine.requestClear();
    h.engine.setPlaying(false);
    h.pass(32);
    EXPECT_EQ(h.engine.loopFrames(), 0);
    EXPECT_EQ(h.engine.playhead(), 0);
    EXPECT_EQ(h.engine.recEnv(), 0.0f);
    EXPECT_TRUE(h.engine.layering());
    EXPECT_NE(h.tape(100)[0], 0.0f);  // the tape memory is untouched
}

TEST(Playback, WrapsAndCountsLapsInBothDirections) {
    EngineHarness h;
    EngineTestAccess::setLoopFrames(h.engine, 1000);

    EngineTestAccess::setPlayhead(h.engine, 999);
    h.pass(1);
    EXPECT_EQ(h.engine.playhead(), 0);
    EXPECT_EQ(h.engine.lapCount(), 1);

    h.engine.setReversed(true);
    h.pass(1);
    EXPECT_EQ(h.engine.playhead(), 999);
    EXPECT_EQ(h.engine.lapCount(), 2);

    h.run(999);
    EXPECT_EQ(h.engine.playhead(), 0);
    EXPECT_EQ(h.engine.lapCount(), 2);
}

TEST(Playback, OverdubAddsUnderTheOldSignalAndOutputsWhatWasThere) {
    EngineHarness h;
    EngineTestAccess::setLoopFrames(h.engine, 100);
    for (int64_t f = 0; f < 100; ++f) h.engine.tape().frameAt(f)[0] = h.engine.tape().frameAt(f)[1] = 0.25f;
    h.engine.setMonitorOn(false);
    h.constantInput(0.5f, 0.5f);
    h.engine.setLayering(true);
    h.pass(10);
    // Output is the old tape (input not monitored); the tape gained the faded input.
    EXPECT_FLOAT_EQ(h.outL[0], 0.25f);
    EXPECT_FLOAT_EQ(h.tape(0)[0], 0.25f + looper::kEnvelopeCoefficient * 0.5f);
    EXPECT_EQ(h.engine.playhead(), 10);
}

TEST(Playback, ArmedToggleFlipsExactlyAtTheSeam) {
    EngineHarness h;
    EngineTestAccess::setLoopFrames(h.engine, 1000);
    h.constantInput(0.5f, 0.5f);
    h.run(500);
    h.engine.requestArm(true);
    EXPECT_TRUE(h.engine.recordArmed());
    h.run(499);
    EXPECT_FALSE(h.engine.layering());
    EXPECT_TRUE(h.engine.armRequested());
    EXPECT_EQ(h.tape(998)[0], 0.0f);  // nothing recorded before the seam

    h.pass(1);  // frame 999: the seam
    EXPECT_TRUE(h.engine.layering());
    EXPECT_FALSE(h.engine.armRequested());
    EXPECT_FALSE(h.engine.recordArmed());
    EXPECT_EQ(h.engine.lapCount(), 1);

    h.pass(10);  // recording starts with the next pass, at the top of the lap
    EXPECT_GT(h.tape(0)[0], 0.0f);

    h.run(990);  // a seam with no request changes nothing but the lap count
    EXPECT_TRUE(h.engine.layering());
    EXPECT_EQ(h.engine.lapCount(), 2);
}

TEST(Playback, StopPressedBeforeAnArmedToggleLandsKeepsRecordingOff) {
    EngineHarness h;
    EngineTestAccess::setLoopFrames(h.engine, 1000);
    h.run(900);
    h.engine.requestArm(true);
    h.engine.setLayering(false);  // stop: cancels the pending arm
    h.run(200);
    EXPECT_FALSE(h.engine.layering());
    EXPECT_FALSE(h.engine.recordArmed());
}

TEST(Playback, ReleaseLeavesAFadeOutTailOfAboutAHundredMilliseconds) {
    EngineHarness h;
    EngineTestAccess::setLoopFrames(h.engine, 40000);
    h.constantInput(0.5f, 0.5f);
    h.engine.setLayering(true);
    h.run(12000);
    h.engine.setLayering(false);
    h.run(8000);
    int64_t tail = 0;
    while (tail < 8000 && h.tape(12000 + tail)[0] != 0.0f) ++tail;
    EXPECT_NEAR(static_cast<double>(tail), 5064.0, 4.0);
    h.run(60000);
    EXPECT_EQ(h.engine.recEnv(), 0.0f) << "the glide ends at zero, not on a denormal";
}

TEST(Monitoring, OutputFollowsMonitorAndPlaying) {
    struct Case {
        const char* name;
        bool monitor, playing;
        float expected;
    } cases[] = {
        {"monitor off, no loop", false, true, 0.0f},
        {"monitor on, stopped", true, false, looper::softClip(0.9f)},
        {"monitor on, no loop", true, true, looper::softClip(0.9f)},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        h.constantInput(0.9f, 0.9f);
        h.engine.setMonitorOn(c.monitor);
        h.engine.setPlaying(c.playing);
        h.engine.setLayering(true);
        h.pass(64);
        EXPECT_FLOAT_EQ(h.outL[63], c.expected) << c.name;
        EXPECT_FLOAT_EQ(h.outR[63], c.expected) << c.name;
        if (!c.playing) {
            EXPECT_EQ(h.tape(0)[0], 0.0f) << c.name << ": the tape is not touched";
        }
    }
}

TEST(Monitoring, MonoInputFeedsBothSides) {
    EngineHarness h;
    EngineTestAccess::setInputChannelCount(h.engine, 1);
    h.constantInput(0.3f, 0.9f);
    h.engine.setLayering(true);
    h.pass(16);
    EXPECT_FLOAT_EQ(h.outR[15], 0.3f);
    EXPECT_FLOAT_EQ(h.tape(5)[1], h.tape(5)[0]);
}

TEST(Monitoring, BalancePan) {
    struct Case {
        float pan, left, right;
    } cases[] = {{-1.0f, 0.5f, 0.0f},
                 {1.0f, 0.0f, 0.5f},
                 {0.0f, 0.5f, 0.5f},
                 {-0.5f, 0.5f, 0.25f},
                 {5.0f, 0.0f, 0.5f},  // out of range: clamped, never phase-inverted
                 {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f}};
    for (const Case& c : cases) {
        EngineHarness h;
        h.constantInput(0.5f, 0.5f);
        h.engine.setInputPan(c.pan);
        h.pass(4);
        EXPECT_FLOAT_EQ(h.outL[3], c.left) << c.pan;
        EXPECT_FLOAT_EQ(h.outR[3], c.right) << c.pan;
    }
}

TEST(Monitoring, MetersHoldThePeakAndDecay) {
    EngineHarness h;
    h.constantInput(1.0f, -0.5f);
    h.pass(32);
    EXPECT_FLOAT_EQ(h.engine.readout().peakInL, 1.0f);
    EXPECT_FLOAT_EQ(h.engine.readout().peakInR, 0.5f);
    EXPECT_FLOAT_EQ(h.engine.readout().peakOutL, looper::softClip(1.0f));
    h.constantInput(0.0f, 0.0f);
    h.pass(32);
    EXPECT_FLOAT_EQ(h.engine.readout().peakInL, 0.85f);
    h.pass(0);  // an empty pass only decays
    EXPECT_FLOAT_EQ(h.engine.readout().peakInL, 0.85f * 0.85f);
}

TEST(Robustness, NonFiniteInputIsSilence) {
    EngineHarness h;
    h.input.source = [](int64_t t) {
        const float bad = t % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        return std::make_pair(bad, 0.5f);
    };
    h.engine.setLayering(true);
    h.pass(64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(h.outL[i], 0.0f);
        EXPECT_TRUE(std::isfinite(h.tape(i)[0]));
    }
    EXPECT_TRUE(std::isfinite(h.engine.readout().peakInL));
}

// A device that hands fewer channels than the engine reads (which the pass copies, a missing side
// as silence) gives the same passes, bit for bit, as one that hands both, the missing side
// silent (which the pass reads in place): through a first take and an overdub, mono and stereo,
// with the effect chain changing the signal (dry/wet) or not, and with input the chain's mix
// would round (subnormal, not finite). The device's buffers are only read: other clients of the
// server share them.
TEST(DeviceInput, FewerChannelsMatchBothHandedAndLeaveTheDeviceBuffersAlone) {
    struct Case {
        const char* name;
        int channels;  // input channels the engine expects
        int lent;      // channels the device hands
        float wetDry;
    };
    const Case cases[] = {
        {"stereo", 2, 2, 1.0f},
        {"stereo through the dry/wet mix", 2, 2, 0.5f},
        {"mono from the left buffer", 1, 2, 1.0f},
        {"mono device, mono engine", 1, 1, 1.0f},
        {"one buffer for a stereo engine: copied", 2, 1, 1.0f},
    };
    auto source = [](int64_t t) {
        if (t % 97 == 5) return std::make_pair(std::numeric_limits<float>::denorm_min(), 0.25f);
        if (t % 89 == 7) return std::make_pair(0.5f, std::numeric_limits<float>::infinity());
        return std::make_pair(0.4f * std::sin(0.01f * static_cast<float>(t)), 0.3f * std::cos(0.013f * t));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness copied, lending;
        for (EngineHarness* h : {&copied, &lending}) {
            EngineTestAccess::setInputChannelCount(h->engine, c.channels);
            h->engine.effectChain().setMix(h->engine.effectChain().crossfade(), c.wetDry);
            h->input.source = source;
        }
        // Both channels, the one the lending device lacks silent.
        copied.input.source = [&](int64_t t) {
            std::pair<float, float> pair = source(t);
            if (c.lent < 2) pair.second = 0.0f;
            return pair;
        };
        lending.input.channels = c.lent;
        std::vector<float> heardL, heardR, lentHeardL, lentHeardR;
        constexpr uint32_t kN = 512;
        for (int pass = 0; pass < 26; ++pass) {
            if (pass == 1) {
                copied.engine.setLayering(true), lending.engine.setLayering(true);
            }
            if (pass == 11) {  // ten passes: a first take over the shortest kept
                copied.engine.setLayering(false), lending.engine.setLayering(false);
            }
            if (pass == 14) {
                copied.engine.setLayering(true), lending.engine.setLayering(true);
            }
            copied.pass(kN);
            lending.pass(kN);
            for (int side = 0; side < c.lent; ++side) {
                std::vector<float> expected(kN);
                for (uint32_t i = 0; i < kN; ++i) {
                    const auto pair = source(lending.input.t - kN + i);
                    expected[i] = side == 0 ? pair.first : pair.second;
                }
                ASSERT_EQ(0, std::memcmp(expected.data(), lending.input.handed[side].data(), sizeof(float) * kN))
                    << "the pass wrote into lent buffer " << side;
            }
            heardL.insert(heardL.end(), copied.outL.begin(), copied.outL.end());
            heardR.insert(heardR.end(), copied.outR.begin(), copied.outR.end());
            lentHeardL.insert(lentHeardL.end(), lending.outL.begin(), lending.outL.end());
            lentHeardR.insert(lentHeardR.end(), lending.outR.begin(), lending.outR.end());
        }
        ASSERT_GT(copied.engine.loopFrames(), 0) << "a first take was closed";
        EXPECT_EQ(0, std::memcmp(heardL.data(), lentHeardL.data(), heardL.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(heardR.data(), lentHeardR.data(), heardR.size() * sizeof(float)));
        for (int64_t f = 0; f < copied.engine.loopFrames(); ++f)
            ASSERT_EQ(0, std::memcmp(copied.tape(f), lending.tape(f), 2 * sizeof(float))) << "tape frame " << f;
    }
}

TEST(Robustness, ADeviceWithoutInputIsSilenceAndPlaybackGoesOn) {
    EngineHarness h;
    EngineTestAccess::setLoopFrames(h.engine, 100);
    h.engine.tape().frameAt(3)[0] = 0.4f;
    h.constantInput(0.7f, 0.7f);
    h.input.channels = 0;  // a device with no input
    h.pass(8);
    EXPECT_FLOAT_EQ(h.outL[0], 0.0f);
    EXPECT_FLOAT_EQ(h.outL[3], 0.4f);
    EXPECT_EQ(h.engine.playhead(), 8);
}

TEST(Gate, ClosedGateWritesSilenceAndChangesNothing) {
    struct Case {
        const char* name;
        bool alive, unit;
        uint32_t frames;
    } cases[] = {{"not alive", false, true, 64}, {"no unit", true, false, 64}, {"oversized", true, true, 4097}};
    for (const Case& c : cases) {
        EngineHarness h;
        EngineTestAccess::setPeak(h.engine, EngineTestAccess::Meter::inL, 0.5f);
        EngineTestAccess::setLoopFrames(h.engine, 10000);
        EngineTestAccess::setAlive(h.engine, c.alive);
        if (!c.unit) EngineTestAccess::attachUnit(h.engine, false);
        h.constantInput(0.9f, 0.9f);
        h.pass(c.frames);
        EXPECT_EQ(h.outL[0], 0.0f) << c.name;
        EXPECT_EQ(h.outR[c.frames - 1], 0.0f) << c.name;
        EXPECT_EQ(h.engine.renderPasses(), 0u) << c.name;
        EXPECT_EQ(h.engine.playhead(), 0) << c.name;
        EXPECT_FLOAT_EQ(h.engine.readout().peakInL, 0.5f) << c.name;
    }
}

TEST(Gate, OutputChannels) {
    EngineHarness h;
    h.constantInput(0.25f, 0.5f);
    // Buffers with room for 6 frames and passes of 4: the last two show a write past the pass.
    const std::vector<float> untouched(6, -1.0f);
    auto heard = [](float v) { return std::vector<float>{v, v, v, v, -1.0f, -1.0f}; };

    std::vector<float> left = untouched, right = untouched;
    float* const stereo[2] = {left.data(), right.data()};
    EXPECT_EQ(h.passInto(stereo, 4), audio::noErr);
    EXPECT_EQ(left, heard(0.25f));
    EXPECT_EQ(right, heard(0.5f));

    std::vector<float> mono = untouched;
    float* const shared[2] = {mono.data(), mono.data()};
    h.passInto(shared, 4);
    EXPECT_EQ(mono, heard(0.5f));  // the right value is written second and stays

    // A missing channel (0: the right, 1: the left, 2: both): nothing is heard on either side,
    // and the pass still runs.
    for (int missing = 0; missing < 3; ++missing) {
        std::vector<float> present = untouched;
        float* const out[2] = {missing == 0 ? present.data() : nullptr, missing == 1 ? present.data() : nullptr};
        const uint64_t passes = h.engine.renderPasses();
        EXPECT_EQ(h.passInto(out, 4), audio::noErr) << missing;
        EXPECT_EQ(present, untouched) << missing;
        EXPECT_EQ(h.engine.renderPasses(), passes + 1) << missing;
    }
    const uint64_t passes = h.engine.renderPasses();
    EXPECT_EQ(h.passInto(nullptr, 4), audio::noErr);
    EXPECT_EQ(h.engine.renderPasses(), passes);
}

}  // namespace
}  // namespace tavrel
