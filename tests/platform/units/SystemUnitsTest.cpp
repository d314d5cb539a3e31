// The built-in delay and reverb: their parameters, and how they sound.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "UnitHarness.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/SystemDelay.h"
#include "platform/units/SystemReverb.h"
#include "platform/units/SystemUnits.h"

namespace tavrel::units {
namespace {

using testing::Feed;
using testing::Stereo;

constexpr double kRate = 48000;

// A system unit set up as the effect chain sets it up: stereo float at 48 kHz.
struct Configured {
    // The unit is given the address of feed as its callback context, so a Configured has to stay
    // where it was built.
    std::unique_ptr<AudioUnitV2> unit;
    Feed feed;

    // Formats, the frame limit and the input callback are all in place before initialize(). The
    // manager is local to the constructor, so the unit has to work on after the manager is gone.
    explicit Configured(uint32_t subType) {
        ComponentManager manager;
        manager.addComponents(systemUnitComponents());
        EXPECT_EQ(manager.instanceNew({kTypeEffect, subType, kManufacturerSystem, 0, 0}, &unit), noErr);
        EXPECT_EQ(unit->setStreamFormat(Scope::input, 0, standardFormat(kRate, 2)), noErr);
        EXPECT_EQ(unit->setStreamFormat(Scope::output, 0, standardFormat(kRate, 2)), noErr);
        EXPECT_EQ(unit->setMaximumFramesPerSlice(4096), noErr);
        EXPECT_EQ(unit->setInputCallback(0, &Feed::v2, &feed), noErr);
        EXPECT_EQ(unit->initialize(), noErr);
    }
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper, not
    // the test that called it.
    void set(uint32_t id, float v) { ASSERT_EQ(unit->setParameter(id, Scope::global, 0, v), noErr); }
    Stereo run(const Stereo& in, uint32_t block = 256) { return testing::renderV2(*unit, feed, in, block); }
};

// Sums squares over the half-open range [from, to), which must lie within x. The sum is kept in
// double so that small tail samples are not lost beside large ones.
double energy(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
    return e;
}

TEST(SystemUnits, ListedWithTheirCodes) {
    ComponentManager manager;
    manager.addComponents(systemUnitComponents());
    const auto effects = manager.components({kTypeEffect, 0, 0, 0, 0});
    ASSERT_EQ(effects.size(), 2u);
    // The order is part of the check: the delay is listed first and the reverb second.
    EXPECT_EQ(effects[0].description.componentSubType, 1684368505u);       // 'dely'
    EXPECT_EQ(effects[1].description.componentSubType, 1920361010u);       // 'rvb2'
    EXPECT_EQ(effects[0].description.componentManufacturer, 1634758764u);  // 'appl'
    EXPECT_EQ(effects[0].description.componentFlags & kComponentFlagIsV3AudioUnit, 0u);
}

struct Range {
    uint32_t subType;
    uint32_t id;
    float min, max;
    ParameterUnit unit;
};

TEST(SystemUnits, ParameterRanges) {
    const Range table[] = {
        {kSubTypeDelay, SystemDelay::wetDryMix, 0, 100, ParameterUnit::equalPowerCrossfade},
        {kSubTypeDelay, SystemDelay::delayTime, 0, 2, ParameterUnit::seconds},
        {kSubTypeDelay, SystemDelay::feedback, -100, 100, ParameterUnit::percent},
        {kSubTypeDelay, SystemDelay::lopassCutoff, 10, 24000, ParameterUnit::hertz},  // half of 48 kHz
        {kSubTypeReverb2, SystemReverb::dryWetMix, 0, 100, ParameterUnit::equalPowerCrossfade},
        {kSubTypeReverb2, SystemReverb::gain, -20, 20, ParameterUnit::decibels},
        {kSubTypeReverb2, SystemReverb::minDelayTime, 0.0001f, 1, ParameterUnit::seconds},
        {kSubTypeReverb2, SystemReverb::maxDelayTime, 0.0001f, 1, ParameterUnit::seconds},
        {kSubTypeReverb2, SystemReverb::decayTimeAt0Hz, 0.001f, 20, ParameterUnit::seconds},
        {kSubTypeReverb2, SystemReverb::decayTimeAtNyquist, 0.001f, 20, ParameterUnit::seconds},
        {kSubTypeReverb2, SystemReverb::randomizeReflections, 1, 1000, ParameterUnit::indexed},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(::testing::Message() << "sub-type " << row.subType << " parameter " << row.id);
        // Each row gets a fresh unit, so a value set for one parameter cannot influence the next
        // row.
        Configured c(row.subType);
        ParameterInfo info;
        ASSERT_EQ(c.unit->parameterInfo(row.id, &info), noErr);
        EXPECT_FLOAT_EQ(info.minValue, row.min);
        EXPECT_FLOAT_EQ(info.maxValue, row.max);
        EXPECT_EQ(info.unit, row.unit);
        // Values are kept within the range.
        float v = 0;
        // Lands above the maximum for each row, for example 1001 for a maximum of 100 and 21 for
        // 2. set() also demands noErr, so an out-of-range value is clamped and not reported as an
        // error.
        c.set(row.id, row.max * 10 + 1);
        c.unit->getParameter(row.id, Scope::global, 0, &v);
        EXPECT_FLOAT_EQ(v, row.max);
    }
    std::vector<uint32_t> ids;
    Configured reverb(kSubTypeReverb2);
    reverb.unit->parameterList(&ids);
    // Ids run from 0 to 6 without gaps, matching the seven reverb rows in the table.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(SystemDelay, ImpulseReturnsAfterTheDelayTimeDecayingByTheFeedback) {
    Configured c(kSubTypeDelay);
    c.set(SystemDelay::wetDryMix, 100);
    c.set(SystemDelay::delayTime, 0.25f);
    c.set(SystemDelay::feedback, 50);
    c.set(SystemDelay::lopassCutoff, 24000);
    // 0.25 s at 48 kHz is 12000 frames. Rendering four times that leaves one full window for
    // silence and one for each of three echoes.
    const size_t d = size_t(0.25 * kRate);
    const Stereo out = c.run(testing::impulse(4 * d));
    ASSERT_FALSE(out.l.empty());

    // The first echo is expected at full level with silence after it, so neither the feedback nor
    // the loop filter may touch it. Both act from the second echo on.
    EXPECT_FLOAT_EQ(out.l[d], 1.0f);  // the first echo, exactly on time
    EXPECT_EQ(energy(out.l, 0, d), 0.0);
    EXPECT_EQ(energy(out.l, d + 1, 2 * d), 0.0);
    // The loop's low-pass smears the later echoes but keeps their sum: feedback^k.
    const auto sum = [&](size_t from) { return std::accumulate(out.l.begin() + from, out.l.begin() + from + d, 0.0); };
    EXPECT_NEAR(sum(2 * d), 0.5, 1e-3);
    EXPECT_NEAR(sum(3 * d), 0.25, 1e-3);
    // An impulse that is the same on both sides must give identical channels.
    EXPECT_EQ(out.l, out.r);
}

TEST(SystemDelay, NegativeFeedbackInvertsEachRepeatAndTheLowPassDarkensThem) {
    Configured c(kSubTypeDelay);
    c.set(SystemDelay::wetDryMix, 100);
    c.set(SystemDelay::delayTime, 0.1f);
    c.set(SystemDelay::feedback, -50);
    c.set(SystemDelay::lopassCutoff, 500);
    const size_t d = size_t(0.1 * kRate);
    const Stereo out = c.run(testing::impulse(3 * d));
    // With d at 4800 frames, the second repeat is summed over frames 9600 to 14400. It has been
    // through the feedback once, which gives 1 * -0.5.
    const double second = std::accumulate(out.l.begin() + 2 * d, out.l.begin() + 3 * d, 0.0);
    EXPECT_NEAR(second, -0.5, 1e-3);
    // A 500 Hz loop filter spreads the repeat: its peak is far below its sum.
    const float peak = *std::min_element(out.l.begin() + 2 * d, out.l.begin() + 3 * d);
    EXPECT_GT(peak, -0.1f);
}

TEST(SystemDelay, DryMixPassesTheInputAndRenderIsDeterministic) {
    Stereo in{std::vector<float>(2000), std::vector<float>(2000)};
    for (size_t i = 0; i < in.l.size(); ++i) {
        in.l[i] = std::sin(0.01f * i);
        in.r[i] = std::cos(0.03f * i);
    }
    Configured dry(kSubTypeDelay);
    dry.set(SystemDelay::wetDryMix, 0);
    // Exact equality, not a tolerance: at 0 % mix the samples must pass through without any
    // rounding.
    EXPECT_EQ(dry.run(in).l, in.l);

    // Two separate units with the same settings must agree bit for bit, so no state may be shared
    // between instances or start from uninitialised memory.
    Configured a(kSubTypeDelay), b(kSubTypeDelay);
    a.set(SystemDelay::delayTime, 0.01f);
    b.set(SystemDelay::delayTime, 0.01f);
    const Stereo x = a.run(in, 128), y = b.run(in, 128);
    EXPECT_EQ(x.l, y.l);
    EXPECT_EQ(x.r, y.r);
}

// Energy in 50 ms windows 0.5 s apart, in dB.
double decayOver(const std::vector<float>& x, double from, double to) {
    // A window is 2400 frames, and x must reach at least that far beyond the later start time.
    const size_t w = size_t(0.05 * kRate);
    const double a = energy(x, size_t(from * kRate), size_t(from * kRate) + w);
    const double b = energy(x, size_t(to * kRate), size_t(to * kRate) + w);
    // The factor is 10, not 20, because these are energies: a thousandth of the energy gives -30
    // dB.
    return 10 * std::log10(b / a);
}

TEST(SystemReverb, DecayFollowsTheDecayTimeAt0Hz) {
    for (float t60 : {1.0f, 3.0f}) {
        SCOPED_TRACE(t60);
        Configured c(kSubTypeReverb2);
        // Both ends of the spectrum get the same decay time, so the whole signal should fall at
        // one rate. Over the half second, 1 s gives -30 dB and 3 s gives -10 dB, each within 3 dB.
        c.set(SystemReverb::decayTimeAt0Hz, t60);
        c.set(SystemReverb::decayTimeAtNyquist, t60);
        const Stereo out = c.run(testing::impulse(size_t(1.6 * kRate)));
        // 60 dB per decay time: over 0.5 s that is 30/t60 dB.
        EXPECT_NEAR(decayOver(out.l, 0.5, 1.0), -30.0 / t60, 3.0);
        EXPECT_NEAR(decayOver(out.r, 0.5, 1.0), -30.0 / t60, 3.0);
    }
}

TEST(SystemReverb, AShortDecayAtNyquistDarkensTheTail) {
    // Brightness: energy of the first difference against the energy of the signal.
    auto brightness = [](float decayNyquist) {
        Configured c(kSubTypeReverb2);
        c.set(SystemReverb::decayTimeAt0Hz, 2);
        c.set(SystemReverb::decayTimeAtNyquist, decayNyquist);
        const Stereo out = c.run(testing::impulse(size_t(0.6 * kRate)));
        double diff = 0, sig = 0;
        for (size_t i = size_t(0.4 * kRate); i < out.l.size(); ++i) {
            diff += std::pow(out.l[i] - out.l[i - 1], 2);
            sig += std::pow(out.l[i], 2);
        }
        return diff / sig;
    };
    // 2 s equals the decay time at 0 Hz, so that run decays evenly and serves as the reference.
    // The short decay must at least halve the brightness.
    EXPECT_LT(brightness(0.1f), 0.5 * brightness(2.0f));
}

TEST(SystemReverb, MixAndGainAndDeterminism) {
    Stereo in = testing::impulse(4800);
    Configured dry(kSubTypeReverb2);
    dry.set(SystemReverb::dryWetMix, 0);
    EXPECT_EQ(dry.run(in).l, in.l);

    Configured a(kSubTypeReverb2), b(kSubTypeReverb2);
    b.set(SystemReverb::gain, 20);
    const Stereo x = a.run(in), y = b.run(in);
    // 20 dB is a factor of 10 in amplitude. Every 97th frame is compared.
    for (size_t i = 0; i < x.l.size(); i += 97) EXPECT_NEAR(y.l[i], 10 * x.l[i], 1e-4);

    Configured again(kSubTypeReverb2);
    // A new unit with the same settings repeats the output exactly, so the reflections follow from
    // the parameter and not from a fresh random seed. The next check shows that another value
    // changes them.
    EXPECT_EQ(again.run(in).l, x.l);

    Configured other(kSubTypeReverb2);
    other.set(SystemReverb::randomizeReflections, 500);
    EXPECT_NE(other.run(in).l, x.l);
}

TEST(SystemUnits, RenderErrorsAndState) {
    ComponentManager manager;
    manager.addComponents(systemUnitComponents());
    std::unique_ptr<AudioUnitV2> unit;
    ASSERT_EQ(manager.instanceNew({kTypeEffect, kSubTypeDelay, kManufacturerSystem, 0, 0}, &unit), noErr);
    audio::AudioBufferList empty{};
    // The unit has not been initialised, so the call must fail before it looks at the buffer list,
    // which is empty.
    EXPECT_EQ(unit->render(0, 16, &empty), kAudioUnitErr_Uninitialized);
    StreamFormat interleaved = standardFormat(kRate, 2);
    // Only the non-interleaved flag is cleared, so the layout alone must be what gets the format
    // rejected.
    interleaved.formatFlags &= ~kFormatFlagIsNonInterleaved;
    EXPECT_EQ(unit->setStreamFormat(Scope::input, 0, interleaved), kAudioUnitErr_FormatNotSupported);

    Configured c(kSubTypeDelay);
    audio::AudioBuffer bufs[2];
    audio::AudioBufferList list{2, bufs};
    // One frame over the 4096 set in Configured, again with no sample storage behind the buffers.
    EXPECT_EQ(c.unit->render(0, 4097, &list), kAudioUnitErr_TooManyFramesToProcess);

    c.set(SystemDelay::feedback, -30);
    const auto state = c.unit->fullState();
    ASSERT_TRUE(state);
    // The second unit starts from its defaults, so the -30 read back can only have come from the
    // restored state.
    Configured d(kSubTypeDelay);
    EXPECT_TRUE(d.unit->setFullState(*state));
    float v = 0;
    d.unit->getParameter(SystemDelay::feedback, Scope::global, 0, &v);
    EXPECT_FLOAT_EQ(v, -30);
}

}  // namespace
}  // namespace tavrel::units
