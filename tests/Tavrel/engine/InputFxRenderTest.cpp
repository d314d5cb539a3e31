// The input effect chain's render step: sub-chains, the mix, failures and what units hand back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "InputFXHarness.h"

namespace tavrel {
namespace {

using testing::ChainFixture;
using testing::constant;
using testing::Stereo;
using units::FakeBehaviour;
using units::FakeOutput;
using units::FakeProbe;
using units::fourCC;

// Frames per ordinary pass; long enough that a 16-frame unit buffer ends well inside it.
constexpr uint32_t kN = 64;

// Fields not set here keep the fake's defaults, so a test adds a right offset, a short buffer or
// non-finite output to the returned value before loading it.
FakeBehaviour gain(float g, FakeOutput output = FakeOutput::inPlace) {
    FakeBehaviour b;
    b.gain = g;
    b.output = output;
    return b;
}

TEST(InputFXRender, EmptyChainPassesTheInputAtAnyMix) {
    ChainFixture f;
    for (float x : {0.0f, 0.3f, 1.0f})
        for (float w : {0.0f, 0.5f, 1.0f}) {
            // setMix takes both levels at once, so each call hands back the chain's current value
            // for the one it is not changing.
            f.chain->setMix(x, f.chain->wetDry());
            f.chain->setMix(f.chain->crossfade(), w);
            Stereo out = f.render(constant(0.25f, -0.5f, kN));
            EXPECT_FLOAT_EQ(out.l[5], 0.25f);
            EXPECT_FLOAT_EQ(out.r[5], -0.5f);
        }
    // Three crossfades by three wet/dry levels make nine renders, and a pass counts even with no
    // unit loaded.
    EXPECT_EQ(f.chain->renderPass.load(), 9u);
}

// The empty chain skips its sub-chain copies, and at the default mix the mix itself: every
// sample must still come out as the full mix of the copies gives it, including zeros' signs,
// denormals and the smallest normals (whose halves round) and non-finite samples.
TEST(InputFXRender, EmptyChainMixesBitForBitAsTheFullMix) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each value here survives being halved and added back: half of -2.4e-38 is still a normal
    // float, and the halves of 3e38 sum without overflow.
    const std::vector<float> clean = {0.0f, -0.0f, 0.25f, -0.7f, 3e38f, -2.4e-38f, 1.0f, -5.5f};
    const std::vector<std::vector<float>> inputs = {
        clean,
        {0.0f, -0.0f, 1e-40f, -1e-39f, 0.25f, -0.7f, 1.4e-45f, 3e38f},
        {0.25f, 1.5e-38f, -1.3e-38f, 0.5f, -0.0f, 2.0f, 0.1f, 0.3f},  // halves below the smallest normal
        {0.25f, inf, -inf, nan, -0.0f, 0.5f, 0.1f, 0.3f},
        // Lengths that leave samples after the last whole block of the check.
        {0.25f, 0.5f, 0.1f, 0.3f, -0.2f, 0.7f, 0.9f, -0.4f, 0.6f, 1e-39f},
        {0.25f, -0.5f, 0.1f, 0.3f, -0.2f, 0.7f, -inf},
        {0.25f, -0.5f, 0.1f}};
    // Compares bit patterns because float equality would take -0 for 0 and would never match a NaN
    // with itself.
    auto bitsOf = [](const std::vector<float>& v) {
        std::vector<uint32_t> b;
        for (float x : v) b.push_back(std::bit_cast<uint32_t>(x));
        return b;
    };
    ChainFixture f;
    for (float x : {0.5f, 0.0f, 0.3f, 1.0f, nan})
        for (float w : {1.0f, 0.8f, 0.5f, 0.0f, nan})
            for (const std::vector<float>& in : inputs) {
                f.chain->setMix(x, f.chain->wetDry());
                f.chain->setMix(f.chain->crossfade(), w);
                // The full mix with both sub-chains handing back the input.
                const float cx = std::isnan(x) ? 0.5f : x, cw = std::isnan(w) ? 1.0f : w;
                // Smoothstep of the crossfade: 0.3 gives 0.09 × 2.4 = 0.216, while 0, 0.5 and 1
                // map to themselves.
                const float s = cx * cx * (3 - 2 * cx);
                // The bleed between the sub-chains peaks at 1/9 for wet/dry 0.5 and falls to 0 at
                // both ends; 0.8 gives 0.4 / 9, about 0.044.
                const float k = (1 - std::fabs(2 * cw - 1)) / 9;
                // The two gains add up to 1 apart from rounding. Crossfade 0.3 at wet 0.5 gives gA
                // = 0.111 + 0.216 × 0.778, about 0.279, and gB about 0.721.
                const float gA = k + s * (1 - 2 * k), gB = k + (1 - s) * (1 - 2 * k);
                auto fullMix = [&](const std::vector<float>& side) {
                    std::vector<float> mixed;
                    // The products stay separate, as simplifying them would change the expected
                    // bits. At the default mix this is 0 × v + (v/2 + v/2): an infinity turns into
                    // NaN through 0 × inf, and 1.4e-45 becomes 0 because its half rounds away.
                    for (float v : side) mixed.push_back((1 - cw) * v + cw * (gA * v + gB * v));
                    return mixed;
                };
                // The input on each side in turn, with a clean signal on the other.
                const std::vector<float> plain(in.size(), 0.25f);
                SCOPED_TRACE(::testing::Message() << "crossfade " << x << ", wet " << w << ", input " << in[1]);
                // With the odd samples on one side only, a shortcut that inspected just the other
                // side would give the wrong bits here.
                for (const Stereo& sides : {Stereo{in, plain}, Stereo{plain, in}}) {
                    const Stereo out = f.render(sides);
                    EXPECT_EQ(bitsOf(out.l), bitsOf(fullMix(sides.l)));
                    EXPECT_EQ(bitsOf(out.r), bitsOf(fullMix(sides.r)));
                }
            }
    // At the default mix clean input comes back as it went in.
    f.chain->setMix(0.5f, f.chain->wetDry());
    f.chain->setMix(f.chain->crossfade(), 1.0f);
    EXPECT_EQ(bitsOf(f.render({clean, clean}).l), bitsOf(clean));
}

TEST(InputFXRender, OversizedFrameCountLeavesEverythingAndZeroFramesStillRuns) {
    auto probe = std::make_shared<FakeProbe>();
    ChainFixture f;
    // A load that succeeds returns no error, hence the comparison with nullopt; the second
    // argument of load is the slot.
    ASSERT_EQ(f.load(f.add("Gain", fourCC("gain"), true, gain(2), probe), 0), std::nullopt);

    // A frame count above the chain's limit skips the whole pass: samples stay as they were, the
    // pass count does not rise and the unit is not called.
    Stereo in = constant(0.5f, 0.5f, 4097);
    Stereo out = f.render(in);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(f.chain->renderPass.load(), 0u);
    EXPECT_EQ(probe->renders.load(), 0);

    // The explicit 0 replaces the buffer's own length; a pass of no frames still counts and still
    // reaches the unit.
    f.render(constant(0, 0, 1), 0);
    EXPECT_EQ(f.chain->renderPass.load(), 1u);
    EXPECT_EQ(probe->renders.load(), 1);
}

TEST(InputFXRender, BypassAllAndSlotBypass) {
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("Gain", fourCC("gain"), true, gain(2)), 0), std::nullopt);
    // At the default mix the gain would give 0.5 × 1.0 + 0.5 × 0.5 = 0.75, so reading 0.5 shows
    // that the unit was left out.
    f.chain->setBypassAll(true);
    EXPECT_FLOAT_EQ(f.render(constant(0.5f, 0.5f, kN)).l[0], 0.5f);
    EXPECT_EQ(f.chain->renderPass.load(), 1u);

    f.chain->setBypassAll(false);
    f.chain->setMix(1, f.chain->wetDry());  // A alone, at wet 1
    EXPECT_FLOAT_EQ(f.render(constant(0.5f, 0.5f, kN)).l[0], 1.0f);
    // A bypassed slot hands its input on, so sub-chain A now carries 0.5 rather than 1.0.
    f.chain->setBypass(0, true);
    EXPECT_FLOAT_EQ(f.render(constant(0.5f, 0.5f, kN)).l[0], 0.5f);
}

TEST(InputFXRender, WetDryZeroGivesTheInputExactly) {
    FakeBehaviour wild = gain(3);
    wild.nonFinite = true;
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("Wild", fourCC("wild"), true, wild), 0), std::nullopt);
    ASSERT_EQ(f.load(f.add("Gain", fourCC("gain"), true, gain(3)), 2), std::nullopt);
    // Both sub-chains hold a unit, slot 0 in A and slot 2 in B, yet neither may leak. A NaN left
    // in the wet signal would spoil the output even at gain 0, since 0 × NaN is NaN.
    f.chain->setMix(f.chain->crossfade(), 0);
    Stereo in{{0.1f, -0.2f, 0.3f, 1e-20f}, {0.7f, 0.0f, -0.0f, 0.9f}};
    Stereo out = f.render(in);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
}

TEST(InputFXRender, FailingSlotPassesItsInputAndCounts) {
    FakeBehaviour failing;
    failing.renderStatus = -1234;
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("Gain", fourCC("gain"), true, gain(2)), 0), std::nullopt);
    ASSERT_EQ(f.load(f.add("Failing", fourCC("fail"), true, failing), 1), std::nullopt);
    f.chain->setMix(1, f.chain->wetDry());
    f.chain->setMix(f.chain->crossfade(), 1);
    for (int i = 1; i <= 3; ++i) {
        // Sub-chain A carries slot 0's output; B (empty) the input; weights 1 and 0 at wet 1.
        EXPECT_FLOAT_EQ(f.render(constant(0.25f, 0.25f, kN)).l[0], 0.5f);
        // The count rises once per failing pass, and only for the slot that failed; slot 0 before
        // it stays at 0.
        EXPECT_EQ(f.chain->failCounts[1].load(), uint32_t(i));
    }
    EXPECT_EQ(f.chain->lastStatuses[1].load(), -1234);
    EXPECT_EQ(f.chain->failCounts[0].load(), 0u);
}

// With input 1 the dry signal, A and B read 1, 2 and 3, so a wrong weight shows in the result.
struct MixCase {
    float crossfade, wetDry;
    float expected;  // for input 1, sub-chain A = ×2, sub-chain B = ×3
};

TEST(InputFXRender, CrossfadeAndWetDryGains) {
    const float k5 = 1.0f / 9;  // the bleed at wet/dry 0.5
    // First row traced: crossfade 1 at wet 0.5 gives A 8/9 and B 1/9, so the wet part is 19/9 and
    // the output 0.5 + 0.5 × 2.111, about 1.556.
    const MixCase cases[] = {
        {1, 0.5f, 0.5f + 0.5f * ((1 - k5) * 2 + k5 * 3)},  // 0.5 × input + 0.5 × (8/9 A + 1/9 B)
        {0, 0.5f, 0.5f + 0.5f * (k5 * 2 + (1 - k5) * 3)},
        {0.5f, 1, 0.5f * 2 + 0.5f * 3},
        {1, 1, 2},
        {0, 1, 3},
        {-4, 1, 3},  // below 0 acts as 0
        {7, 1, 2},   // above 1 acts as 1
        {1, 5, 2},
        {1, -1, 1},
        {NAN, 1, 2.5f},  // a NaN crossfade is the default 0.5
        {1, NAN, 2},     // a NaN wet/dry is the default 1
        {INFINITY, -INFINITY, 1},
    };
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("x2", fourCC("gn02"), true, gain(2)), 0), std::nullopt);
    // Slot 3 belongs to sub-chain B and slot 0 to A, so the two gains run side by side, not in
    // series.
    ASSERT_EQ(f.load(f.add("x3", fourCC("gn03"), true, gain(3)), 3), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "crossfade " << c.crossfade << " wetDry " << c.wetDry);
        f.chain->setMix(c.crossfade, f.chain->wetDry());
        f.chain->setMix(f.chain->crossfade(), c.wetDry);
        Stereo out = f.render(constant(1, 1, kN));
        EXPECT_NEAR(out.l[3], c.expected, 1e-5);
        EXPECT_NEAR(out.r[3], c.expected, 1e-5);
    }
}

// Left is 0.5 × 2 = 1.0 and right 0.25 × 2 + 0.1 = 0.6. A mono unit's single buffer serves both
// sides, so its right side reads 1.0 as well.
struct ShapeCase {
    const char* name;
    FakeOutput output;
    float expectLeft, expectRight;  // input (0.5, 0.25), gain 2, right offset 0.1
};

TEST(InputFXRender, WhatUnitsHandBackIsReadWithinItsBounds) {
    const ShapeCase cases[] = {
        {"in place", FakeOutput::inPlace, 1.0f, 0.6f},
        {"own buffers", FakeOutput::ownBuffers, 1.0f, 0.6f},
        {"interleaved", FakeOutput::interleaved, 1.0f, 0.6f},
        {"mono feeds both sides", FakeOutput::mono, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBehaviour b = gain(2, c.output);
        // The offset sets the right side apart from a plain gain, so swapped or doubled channels
        // are noticed.
        b.rightOffset = 0.1f;
        ChainFixture f;
        ASSERT_EQ(f.load(f.add(c.name, fourCC("shp0"), true, b), 0), std::nullopt);
        f.chain->setMix(1, f.chain->wetDry());
        Stereo out = f.render(constant(0.5f, 0.25f, kN));
        for (uint32_t i = 0; i < kN; ++i) {
            ASSERT_NEAR(out.l[i], c.expectLeft, 1e-6);
            ASSERT_NEAR(out.r[i], c.expectRight, 1e-6);
        }
    }
}

TEST(InputFXRender, ShortBuffersAreNeverReadPastTheirEnd) {
    FakeBehaviour b = gain(2, FakeOutput::shortBuffers);
    // The unit hands back 16 frames for a 64-frame pass; the remaining 48 must come from
    // elsewhere.
    b.shortFrames = 16;
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("Short", fourCC("shrt"), true, b), 0), std::nullopt);
    f.chain->setMix(1, f.chain->wetDry());
    Stereo out = f.render(constant(0.5f, 0.5f, kN));
    for (uint32_t i = 0; i < kN; ++i) {
        ASSERT_FLOAT_EQ(out.l[i], i < 16 ? 1.0f : 0.5f) << i;  // beyond the buffer: the slot's input
        ASSERT_FLOAT_EQ(out.r[i], i < 16 ? 1.0f : 0.5f) << i;
    }
}

TEST(InputFXRender, NonFiniteOutputBecomesSilence) {
    FakeBehaviour wild;
    wild.nonFinite = true;
    ChainFixture f;
    ASSERT_EQ(f.load(f.add("Wild", fourCC("wild"), true, wild), 0), std::nullopt);
    // The gain after the wild unit shows what was passed on: silence stays 0 when doubled, whereas
    // falling back to the slot's input would give 1.0.
    ASSERT_EQ(f.load(f.add("Gain", fourCC("gain"), true, gain(2)), 1), std::nullopt);
    f.chain->setMix(1, f.chain->wetDry());
    Stereo out = f.render(constant(0.5f, 0.5f, kN));
    for (uint32_t i = 0; i < kN; ++i) {
        ASSERT_EQ(out.l[i], 0.0f);
        ASSERT_EQ(out.r[i], 0.0f);
    }
}

TEST(InputFXRender, V2UnitsPullTheirInputThroughTheFeeder) {
    ChainFixture f;
    FakeBehaviour b = gain(2);
    b.rightOffset = 0.1f;
    // The false argument makes this a V2 unit. Slot 2 is in sub-chain B, so crossfade 0 below lets
    // it be heard alone.
    ASSERT_EQ(f.load(f.add("V2", fourCC("v2gn"), false, b), 2), std::nullopt);
    f.chain->setMix(0, f.chain->wetDry());
    Stereo out = f.render(constant(0.5f, 0.25f, kN));
    EXPECT_FLOAT_EQ(out.l[7], 1.0f);
    EXPECT_FLOAT_EQ(out.r[7], 0.6f);
}

}  // namespace
}  // namespace tavrel
