/*
 * Pins down the arithmetic of the video tape and its mosaic with tables of inputs and expected
 * results. Some tests call helpers that need no tape, others drive a tape through setSlotCount,
 * burn, image, clear and beginTake. The numbers build on each other: a loop length gives a slot
 * count, a playhead gives a slot, a take number gives a grid side, and the side gives the cell for
 * that take. Tests share no tape or clock, but inside a test the steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TapeFixture.h"
#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/VideoLoop.h"

namespace tavrel::video {
namespace {

using testing::solidFrame;
using testing::TapeFixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The width is the aspect times the fixed height of 448: 9/16 gives 252, and 16/9 gives 796.4,
// stored as 796. Zero, negative and NaN aspects fall back to the portrait 252, while tiny and huge
// ones are held to 2 and 8192.
TEST(VideoLoopSize, MakeFollowsTheAspect) {
    const struct {
        double aspect;
        int width;
    } cases[] = {
        {9.0 / 16, 252},
        {0.5625, 252},
        {16.0 / 9, 796},
        {1.0, 448},
        {0, 252},
        {-1, 252},
        {kNaN, 252},
        {0.001, 2},
        {0.4475, 200},
        {1e300, 8192},
        {std::numeric_limits<double>::infinity(), 8192},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoLoop::widthFor(c.aspect), c.width) << c.aspect;
    const auto tape = VideoLoop::make(16.0 / 9, std::make_shared<dispatch::MainQueue>());
    EXPECT_EQ(tape->width, 796);
    EXPECT_EQ(tape->height, 448);
}

// A slot spans a 24th of a second in whole frames, 48000 / 24 = 2000, and a partly used slot
// counts: 2001 frames need 2. The count stops at 360. The largest int64_t is a case because
// rounding up by adding to it first would overflow.
TEST(VideoLoopTimeBase, SlotCountFromLoopLength) {
    const struct {
        double rate;
        int64_t loopFrames;
        int64_t slots;
    } cases[] = {
        {48000, 1, 1},
        {48000, 2000, 1},
        {48000, 2001, 2},
        {48000, 96000, 48},
        {48000, 720000, 360},
        {48000, 10'000'000, 360},
        {44100, 1837, 1},
        {44100, 1838, 2},
        {44100, 1837 * 100, 100},
        {40, 7, 7},
        {48000, std::numeric_limits<int64_t>::max(), 360},
    };
    TapeFixture f;
    for (const auto& c : cases) {
        f.tape->setSlotCount(c.loopFrames, c.rate);
        EXPECT_EQ(f.tape->slotCount(), c.slots) << c.rate << " Hz, " << c.loopFrames << " frames";
    }
}

// The slot is the playhead divided by the stride, held to 0…359: 720000 / 2000 is 360 and comes
// back as 359, and -5 comes back as 0. At 1 Hz and for a NaN rate the stride is 1, so the playhead
// itself is the slot.
TEST(VideoLoopTimeBase, SlotIndexOfPlayhead) {
    const struct {
        double rate;
        int64_t playhead;
        int slot;
    } cases[] = {
        {48000, 0, 0},  {48000, 1999, 0}, {48000, 2000, 1}, {48000, 720000, 359}, {48000, 1 << 30, 359},
        {48000, -5, 0}, {44100, 1836, 0}, {44100, 1837, 1}, {30, 5, 5},           {1, 359, 359},
        {kNaN, 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoLoop::slotIndex(c.playhead, c.rate), c.slot) << c.rate << " Hz, playhead " << c.playhead;
    // The stride drops the fraction: 44100 / 24 = 1837.5 gives 1837, and 47 / 24 = 1.96 gives 1.
    EXPECT_EQ(VideoLoop::slotStride(44100), 1837);
    EXPECT_EQ(VideoLoop::slotStride(47), 1);
}

TEST(VideoLoopReadBack, WalksBackThenForwardToAFilledSlot) {
    TapeFixture f;
    EXPECT_EQ(f.tape->image(0), nullptr) << "fresh tape";
    const auto frame = solidFrame(255, 0, 0);
    f.tape->setSlotCount(10 * 2000, 48000);
    ASSERT_EQ(f.burn(frame, 5), BurnOutcome::stored);
    const auto five = f.tape->image(5);
    ASSERT_NE(five, nullptr);
    // Only slot 5 of ten is filled. Slot 7 finds it by walking back over 7, 6, 5; slot 200 lies
    // past the loop but below 360, so it walks back in vain, then goes forward to 0 and on up to
    // 5. Slots 360 and -1 are outside the tape and give null.
    const struct {
        int64_t slot;
        bool found;
    } cases[] = {
        {7, true}, {2, true}, {9, true}, {0, true}, {200, true}, {359, true}, {360, false}, {-1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(f.tape->image(c.slot), c.found ? five : nullptr) << c.slot;

    f.tape->clear();
    EXPECT_EQ(f.tape->slotCount(), 10) << "clear keeps the slot count";
    EXPECT_EQ(f.tape->image(5), nullptr);
    EXPECT_FALSE(f.tape->hasContent());
    EXPECT_EQ(f.burn(frame, 3), BurnOutcome::stored);
    EXPECT_NE(f.tape->image(5), nullptr);
}

TEST(VideoLoopReadBack, SlotBeyondAShorterLoopLooksForward) {
    TapeFixture f;
    f.tape->setSlotCount(10 * 2000, 48000);
    ASSERT_EQ(f.burn(solidFrame(0, 0, 255), 8), BurnOutcome::stored);
    // Shortening the loop removes no picture; it changes how many slots a read tries in each
    // direction, here four.
    f.tape->setSlotCount(4 * 2000, 48000);
    // Slot 8 itself is still filled; slot 6 walks back over 6, 5, 4, 3 and then forward 6, 0, 1, 2.
    EXPECT_NE(f.tape->image(8), nullptr);
    EXPECT_EQ(f.tape->image(6), nullptr);
}

TEST(VideoLoopStats, FreshTapeLineByteForByte) {
    const auto tape = VideoLoop::make(9.0 / 16);
    EXPECT_EQ(tape->statsLine(),
              "offered 0 \u00b7 burned 0 \u00b7 failed 0 \u00b7 last 0.0ms \u00b7 peak 0.0ms \u00b7 src 0\u00d70 "
              "\u00b7 slots 360/360 \u00b7 252\u00d7448 \u00b7 poolMiss 0 \u00b7 backfill 0");
}

// Text is matched with its case, so "Mosaic" is unknown. Unknown text gives a default instead of
// an error: live for the mode, imprint for the blend.
TEST(VideoLoopSettings, RawValuesAndUnknownText) {
    EXPECT_EQ(videoModeFrom("mosaic"), VideoMode::mosaic);
    EXPECT_EQ(videoModeFrom("burn"), VideoMode::burn);
    EXPECT_EQ(videoModeFrom("Mosaic"), VideoMode::live);
    EXPECT_EQ(videoModeFrom(""), VideoMode::live);
    for (BurnBlend b : {BurnBlend::imprint, BurnBlend::lighten, BurnBlend::darken, BurnBlend::difference})
        EXPECT_EQ(burnBlendFrom(rawValue(b)), b);
    EXPECT_EQ(burnBlendFrom("multiply"), BurnBlend::imprint);
}

// A take begins with the first recording step, when the loop becomes defined during lap 0, and
// when the lap moves on while recording. Coming back to recording in lap 2 begins none: the count
// stays at 3 until lap 3 makes it 4. The clock remembers earlier steps, so the rows must stay in
// this order.
TEST(LapLayeringTakes, TakeClockSequence) {
    const struct {
        int64_t lap;
        bool defined, recording, began;
        int64_t takes;
    } steps[] = {
        {0, false, true, true, 1},  {0, true, true, true, 2},  {1, true, true, true, 3}, {1, true, true, false, 3},
        {1, true, false, false, 3}, {2, true, true, false, 3}, {3, true, true, true, 4},
    };
    TakeClock clock;
    for (const auto& s : steps) {
        EXPECT_EQ(clock.update(s.lap, s.defined, s.recording), s.began) << "lap " << s.lap;
        EXPECT_EQ(clock.takes, s.takes) << "lap " << s.lap;
    }
}

// The side is the smallest whose square holds the takes, kept between 2 and 8: 9 takes fit a side
// of 3, 10 need 4, and 1000 still get 8 although that holds only 64.
TEST(LapLayeringGrid, GridSide) {
    const std::pair<int64_t, int> cases[] = {{-3, 2}, {0, 2},  {4, 2},  {5, 3},  {9, 3},
                                             {10, 4}, {17, 5}, {49, 7}, {50, 8}, {1000, 8}};
    for (const auto& [takes, side] : cases) EXPECT_EQ(gridSide(takes), side) << takes;
}

TEST(LapLayeringGrid, SpiralOrders) {
    EXPECT_EQ(spiralCells(1), (std::vector<GridCell>{{0, 0}}));
    EXPECT_EQ(spiralCells(0), (std::vector<GridCell>{{0, 0}}));
    EXPECT_EQ(spiralCells(2), (std::vector<GridCell>{{0, 1}, {0, 0}, {1, 0}, {1, 1}}));
    EXPECT_EQ(spiralCells(3),
              (std::vector<GridCell>{{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}));
    EXPECT_EQ(spiralCells(4), (std::vector<GridCell>{{1, 2},
                                                     {1, 1},
                                                     {2, 1},
                                                     {2, 2},
                                                     {2, 3},
                                                     {1, 3},
                                                     {0, 3},
                                                     {0, 2},
                                                     {0, 1},
                                                     {0, 0},
                                                     {1, 0},
                                                     {2, 0},
                                                     {3, 0},
                                                     {3, 1},
                                                     {3, 2},
                                                     {3, 3}}));
    for (int side = 1; side <= 8; ++side) {
        const auto cells = spiralCells(side);
        EXPECT_EQ(cells.size(), static_cast<std::size_t>(side * side)) << side;
        // A bigger grid's spiral starts with a smaller one's cells in the same order (shifted):
        // that is what lets a regrid keep the old mosaic in place.
        if (side > 2) {
            const auto inner = spiralCells(side - 1);
            // Side 3 starts at {1, 1} and side 2 at {0, 1}, a shift of one column; side 4 starts
            // at {1, 2}, a shift of one row from side 3. This puts the old mosaic in the corners
            // that the regrid anchors name.
            const int dx = cells[0].column - inner[0].column, dy = cells[0].row - inner[0].row;
            for (std::size_t i = 0; i < inner.size(); ++i)
                EXPECT_EQ(cells[i], (GridCell{inner[i].column + dx, inner[i].row + dy})) << side << " cell " << i;
        }
    }
}

// The y of a rectangle runs against the rows: on side 2 the first cell is row 1 and gets y 0, the
// second is row 0 and gets y 0.5. An index past the last cell wraps, so 4 on side 2 is cell 0
// again, but a negative one is raised to 0. Side 0 gives the whole frame.
TEST(LapLayeringGrid, CellRects) {
    const double third = 1.0 / 3;
    const struct {
        int64_t index;
        int side;
        image::UnitRect rect;
    } cases[] = {
        {0, 2, {0, 0, 0.5, 0.5}},
        {1, 2, {0, 0.5, 0.5, 0.5}},
        {2, 2, {0.5, 0.5, 0.5, 0.5}},
        {3, 2, {0.5, 0, 0.5, 0.5}},
        {4, 2, {0, 0, 0.5, 0.5}},
        {0, 3, {third, third, third, third}},
        {-5, 3, {third, third, third, third}},
        {0, 0, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        const image::UnitRect r = cellRect(c.index, c.side);
        EXPECT_NEAR(r.x, c.rect.x, 1e-12) << c.index << "/" << c.side;
        EXPECT_NEAR(r.y, c.rect.y, 1e-12) << c.index << "/" << c.side;
        EXPECT_NEAR(r.width, c.rect.width, 1e-12) << c.index << "/" << c.side;
    }
}

// A regrid comes with the first take that the present grid cannot hold: take 5 follows a full 2 ×
// 2, so the old picture shrinks to 2/3 at the top right. Going on to 70 shows that take 65, past
// the 64 cells of side 8, brings no further regrid.
TEST(LapLayeringGrid, RegridPointsOfBeginTake) {
    TapeFixture f;
    std::vector<std::pair<int64_t, Regrid>> regrids;
    for (int64_t take = 1; take <= 70; ++take)
        if (auto r = f.tape->beginTake(true)) regrids.emplace_back(take, *r);
    const std::vector<std::pair<int64_t, Regrid>> expected{
        {5, {Anchor::topRight, 2.0 / 3}},    {10, {Anchor::bottomLeft, 3.0 / 4}}, {17, {Anchor::topRight, 4.0 / 5}},
        {26, {Anchor::bottomLeft, 5.0 / 6}}, {37, {Anchor::topRight, 6.0 / 7}},   {50, {Anchor::bottomLeft, 7.0 / 8}},
    };
    EXPECT_EQ(regrids, expected);
    EXPECT_EQ(f.tape->takeIndex(), 70);

    TapeFixture plain;
    for (int take = 1; take <= 12; ++take) EXPECT_FALSE(plain.tape->beginTake(false)) << take;
    EXPECT_EQ(plain.tape->takeIndex(), 12) << "takes count in every mode";
}

// After four takes, nextCell(true) gives the cell of the take under way, cell 3 on side 2, and
// nextCell(false) the one the fifth take would get, already on side 3. Before the first take both
// give the first cell.
TEST(LapLayeringGrid, CurrentAndNextCell) {
    TapeFixture f;
    EXPECT_EQ(f.tape->currentCell(), Cell::full());
    EXPECT_EQ(f.tape->nextCell(false), (image::UnitRect{0, 0, 0.5, 0.5}));
    EXPECT_EQ(f.tape->nextCell(true), (image::UnitRect{0, 0, 0.5, 0.5})) << "no take yet";
    for (int i = 0; i < 4; ++i) f.tape->beginTake(false);
    EXPECT_EQ(f.tape->currentCell(), (Cell{cellRect(3, 2), false}));
    EXPECT_EQ(f.tape->nextCell(true), cellRect(3, 2));
    EXPECT_EQ(f.tape->nextCell(false), cellRect(4, 3));
}

TEST(LapLayeringBackfill, SkippedSlotsInTheDirectionOfTravel) {
    auto range = [](int64_t from, int64_t to) {
        std::vector<int64_t> v;
        for (int64_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) v.push_back(i);
        return v;
    };
    auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Inside the loop a move of up to 8 slots is filled: 10 to 18 fills the 7 between, 10 to 19
    // fills none. Across the loop's seam up to 8 slots are filled, as from 95 to 4, and a gap of 9
    // fills none.
    const struct {
        const char* name;
        int64_t last, slot, slotCount;
        bool reversed;
        std::vector<int64_t> filled;
    } cases[] = {
        {"forward gap", 10, 18, 100, false, range(11, 17)},
        {"forward too far", 10, 19, 100, false, {}},
        {"across the end", 97, 5, 100, false, join({98, 99}, range(0, 4))},
        {"across the end, 8", 95, 4, 100, false, join(range(96, 99), range(0, 3))},
        {"across the end, 9", 94, 4, 100, false, {}},
        {"no last slot", -1, 4, 100, false, {}},
        {"same slot", 4, 4, 100, false, {}},
        {"adjacent", 4, 5, 100, false, {}},
        {"reversed gap", 18, 10, 100, true, range(17, 11)},
        {"reversed too far", 19, 10, 100, true, {}},
        {"reversed across the start", 2, 97, 100, true, join({1, 0}, {99, 98})},
        {"reversed across the start, 8", 3, 94, 100, true, join(range(2, 0), range(99, 95))},
        {"reversed across the start, 9", 3, 93, 100, true, {}},
        // A reversed playhead on a short loop steps one slot down: nothing is skipped. Read as
        // a forward wrap, the step would repaint the whole loop.
        {"reversed step on a short loop", 5, 4, 10, true, {}},
        {"the same step read forwards", 5, 4, 10, false, join(range(6, 9), range(0, 3))},
        {"forward step while reversed", 4, 5, 100, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoLoop::backfillSlots(c.last, c.slot, c.slotCount, c.reversed), c.filled) << c.name;
}

TEST(LapLayeringColour, HsvToRGB) {
    // Hue is a fraction of a full turn, so 1 comes back to red. For 0.25, 6 × 0.25 = 1.5 lies
    // halfway through the second sector: red is 1 - 0.7 × 0.5 = 0.65, green the full value 1, and
    // blue 1 - 0.7 = 0.3.
    const struct {
        double h, s, v;
        RGB rgb;
    } cases[] = {
        {0, 1, 1, {1, 0, 0}},
        {1.0 / 3, 1, 1, {0, 1, 0}},
        {0.25, 0.7, 1, {0.65, 1, 0.3}},
        {1, 1, 1, {1, 0, 0}},
        {0.8, 0.85, 0.1, {0.083, 0.015, 0.1}},
        {kNaN, 1, 1, {1, 0, 0}},
        {std::numeric_limits<double>::infinity(), 1, 1, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        const RGB out = hsvToRGB(c.h, c.s, c.v);
        EXPECT_NEAR(out.r, c.rgb.r, 1e-9) << c.h;
        EXPECT_NEAR(out.g, c.rgb.g, 1e-9) << c.h;
        EXPECT_NEAR(out.b, c.rgb.b, 1e-9) << c.h;
    }
    // A huge hue lands in some sector without overflowing an integer conversion.
    const RGB huge = hsvToRGB(1e300, 1, 1);
    for (double ch : {huge.r, huge.g, huge.b}) EXPECT_TRUE(ch >= 0 && ch <= 1) << ch;
}

}  // namespace
}  // namespace tavrel::video
