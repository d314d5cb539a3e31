/*
 * Checks ScrubHeat, which keeps a heat, drag and phase value for each bin of a loop and is driven
 * by update() with a bin count, two flags, an instant and a progress. The first flag says whether
 * the progress marks a bin, the second whether the bins passed since the last one are marked too.
 * State carries over from call to call, so most tests make a first update to set the size and the
 * clock, then check what a second one changes. Instants are made up by the tests, which makes the
 * intervals exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tavrel/video/ScrubHeat.h"

namespace tavrel {
namespace {

using Instant = ScrubHeat::Instant;
// Instant takes fractional seconds without a cast, so its count is floating point and the tests
// can pass instants that are not a number or infinite.
Instant at(double seconds) { return Instant(std::chrono::duration<double>(seconds)); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// (a) Time: the interval rule, decay, phase and drag.
TEST(ScrubHeat, FirstUpdateCountsOneSecond) {
    ScrubHeat heat;
    heat.update(4, false, true, at(100), 0);
    EXPECT_EQ(heat.time, 1.0);
    // One second moves each phase by 30 × 0.3 = 9, so bin 2 goes from 1.4 to 10.4.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(heat.phase[i], static_cast<float>(i * 0.7) + 9.0f) << i;
    EXPECT_EQ(heat.heat, std::vector<float>(4, 0.0f));
}

TEST(ScrubHeat, IntervalsAreClampedToZeroToOneSecond) {
    const struct {
        const char* name;
        double then, now, expectedDt;
    } cases[] = {
        {"same instant", 5, 5, 0},    {"a tick", 5, 5 + 1.0 / 30, 1.0 / 30}, {"long pause", 5, 50, 1},
        {"clock backwards", 5, 4, 0}, {"now not a number", 5, kNaN, 0},      {"now infinite", 5, kInf, 1},
    };
    for (const auto& c : cases) {
        ScrubHeat heat;
        heat.update(3, true, true, at(c.then), 0.5);  // marks bin 1 at heat 1
        // Read after the first update, which itself adds a whole second to time and phase.
        const float phase0 = heat.phase[0];
        const double time0 = heat.time;
        // Inactive, so bin 1 is not marked again and its heat shows the decay alone.
        heat.update(3, false, true, at(c.now), 0.5);
        EXPECT_NEAR(heat.time - time0, c.expectedDt, 1e-12) << c.name;
        EXPECT_NEAR(heat.phase[0] - phase0, static_cast<float>(c.expectedDt * 30) * 0.3f, 1e-5) << c.name;
        // A tick of 1/30 s leaves about 0.909 of the heat, the longest interval of 1 s about
        // 0.057.
        EXPECT_NEAR(heat.heat[1], std::exp(-c.expectedDt / 0.35), 1e-6) << c.name;
    }
}

TEST(ScrubHeat, HeatFallsPerTickWhenNothingMarksIt) {
    ScrubHeat heat;
    heat.update(10, true, true, at(0), 0.05);
    heat.update(10, false, true, at(1.0 / 30), 0);
    EXPECT_NEAR(heat.heat[0], 0.909, 0.001);
    EXPECT_FALSE(heat.lastBin);
}

// (b) Where the position lands: progress outside 0…1, not finite, inactive.
TEST(ScrubHeat, ProgressMarksTheBinUnderIt) {
    // The bin is progress × 180 rounded down and held to 0…179: 0.999 gives 179.82, so bin 179,
    // and the last case gives just under 1, so bin 0. Huge finite values are clamped; infinities
    // and NaN mark nothing.
    const struct {
        double progress;
        std::optional<int> bin;
    } cases[] = {
        {0.0, 0},    {0.5, 90},  {0.999, 179}, {1.0, 179}, {-0.5, 0},         {1e300, 179},
        {-1e300, 0}, {kInf, {}}, {-kInf, {}},  {kNaN, {}}, {0.0055555555, 0},
    };
    for (const auto& c : cases) {
        ScrubHeat heat;
        heat.update(180, true, true, at(0), c.progress);
        EXPECT_EQ(heat.lastBin, c.bin) << c.progress;
        if (c.bin) {
            EXPECT_EQ(heat.heat[*c.bin], 1.0f) << c.progress;
        }
        for (float h : heat.heat) EXPECT_TRUE(h >= 0 && h <= 1);
    }
}

TEST(ScrubHeat, InactiveOrNotFiniteForgetsTheLastBinButKeepsTime) {
    ScrubHeat heat;
    heat.update(8, true, true, at(0), 0.5);
    ASSERT_TRUE(heat.lastBin);
    heat.update(8, false, true, at(0.1), 0.5);
    EXPECT_FALSE(heat.lastBin);
    heat.update(8, true, true, at(0.2), 0.5);
    heat.update(8, true, true, at(0.3), kNaN);
    EXPECT_FALSE(heat.lastBin);
    // The first update's 1 s plus three steps of 0.1 s; the inactive and the NaN update count as
    // well.
    EXPECT_NEAR(heat.time, 1.3, 1e-12);
}

TEST(ScrubHeat, BinCountZeroIsOneAndANewCountForgetsTheLastBin) {
    ScrubHeat heat;
    heat.update(0, true, true, at(0), 0.7);
    EXPECT_EQ(heat.heat.size(), 1u);
    EXPECT_EQ(heat.lastBin, 0);
    heat.update(-5, true, true, at(0), 0.7);
    EXPECT_EQ(heat.heat.size(), 1u);

    heat.update(10, true, true, at(0), 0.05);  // rebuilt: no sweep, direction 0
    EXPECT_EQ(heat.heat.size(), 10u);
    EXPECT_EQ(heat.drag, std::vector<float>(10, 0.0f));
    EXPECT_EQ(heat.lastBin, 0);
}

// (c) Direction and sweep, the shorter way round the loop.
TEST(ScrubHeat, StepsAndWrapsGiveDirectionAndSweep) {
    // The direction's size is 0.5 plus 0.25 a step in these cases: 0.75, 1.0 and 1.25 for one, two
    // and three steps. From 178 to 1 is three steps forward across the end, not 177 back.
    const struct {
        const char* name;
        int from, to;
        float dir;
        std::vector<int> swept;
    } cases[] = {
        {"one forward", 10, 11, 0.75f, {10, 11}},
        {"two back", 10, 8, -1.0f, {8, 9, 10}},
        {"three forward", 10, 13, 1.25f, {10, 11, 12, 13}},
        {"forward across the end", 178, 1, 1.25f, {178, 179, 0, 1}},
        {"backward across the start", 1, 178, -1.25f, {0, 1, 178, 179}},
    };
    for (const auto& c : cases) {
        ScrubHeat heat;
        heat.update(180, false, true, at(0), 0);  // sized, nothing marked
        // Set by hand, so the starting bin has no heat or drag from a mark of its own.
        heat.lastBin = c.from;
        // Half a bin is added to aim at the middle, where rounding cannot tip the progress into a
        // neighbour.
        heat.update(180, true, true, at(0), (c.to + 0.5) / 180);  // dt 0: nothing fades
        for (int b : c.swept) EXPECT_EQ(heat.heat[b], 1.0f) << c.name << " bin " << b;
        // The new bin eases twice toward the direction: once in the sweep, once in the nudge.
        const float once = c.dir * 0.25f;
        // One step forward: 0.75 × 0.25 = 0.1875 after the sweep, then 0.1875 + 0.5625 × 0.25 =
        // 0.328125 after the nudge.
        EXPECT_FLOAT_EQ(heat.drag[c.to], once + (c.dir - once) * 0.25f) << c.name;
        if (c.swept.front() != c.to) {
            EXPECT_FLOAT_EQ(heat.drag[c.swept.front()], once) << c.name;
        }
    }
}

TEST(ScrubHeat, ScrubbingMarksOnlyTheNewBin) {
    ScrubHeat heat;
    heat.update(20, true, false, at(0), 0.025);    // bin 0
    heat.update(20, true, false, at(100), 0.575);  // bin 11: no sweep between
    EXPECT_EQ(heat.lastBin, 11);
    EXPECT_EQ(heat.heat[5], 0.0f);
    // Nine steps give the same 1.25 as three, so the size is capped. Without a sweep the bin eases
    // once, from 0 to -0.3125.
    EXPECT_FLOAT_EQ(heat.drag[11], 0.25f * -1.25f) << "nine bins back is shorter than eleven forward";
}

// (d) The mark's spread and reset.
TEST(ScrubHeat, MarkSpreadsFourBinsAndNeverWraps) {
    ScrubHeat heat;
    heat.update(20, false, true, at(0), 0);
    heat.mark(2, true);
    // Heat falls by 0.2 a bin from the mark. The odd digits are what float arithmetic leaves,
    // needed because EXPECT_EQ compares exactly.
    const std::vector<float> expected{0.6f, 0.8f, 1.0f, 0.8f, 0.6f, 0.39999998f, 0.19999999f, 0.0f};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(heat.heat[i], expected[i]) << i;
    // Across the loop's start bin 19 is three bins from the mark, so a spread that wrapped would
    // have given it 0.4.
    EXPECT_EQ(heat.heat[19], 0.0f);
    heat.mark(-1, true);
    heat.mark(20, true);  // ignored, not written
}

TEST(ScrubHeat, ResetClearsMarksAndKeepsPhaseAndTime) {
    ScrubHeat heat;
    heat.update(6, true, true, at(0), 0.5);
    heat.update(6, true, true, at(0.5), 0.9);
    // A copy, so reset() cannot change what it is compared with.
    const auto phase = heat.phase;
    const double time = heat.time;
    heat.reset();
    EXPECT_EQ(heat.heat, std::vector<float>(6, 0.0f));
    EXPECT_EQ(heat.drag, std::vector<float>(6, 0.0f));
    EXPECT_FALSE(heat.lastBin);
    EXPECT_EQ(heat.phase, phase);
    EXPECT_EQ(heat.time, time);
}

}  // namespace
}  // namespace tavrel
