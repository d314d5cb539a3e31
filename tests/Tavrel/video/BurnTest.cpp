/*
 * Burns small solid-colour frames into a tape and compares pixels, slot identity and counters,
 * from single burns up to the frame handler and the tick steps. A burn goes to a numbered slot;
 * one made straight through the fixture takes effect at once, while handler burns and regrids wait
 * on a queue until pump() runs them. The handler tests share an engine, a lap marker and a slot
 * gate with the context they make, and set these by hand to steer each decision. A context has to
 * be made before the gate is prepared, because making one resets the gate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TapeFixture.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/VideoLoop.h"

namespace tavrel::video {
namespace {

using image::Pixel;
using testing::near;
using testing::opaque;
using testing::solidFrame;
using testing::TapeFixture;

// A value-initialised pixel has zero in its channels, alpha included, so it is what an unburned
// part of a picture must show.
const Pixel kClear{};

// Every pixel of `img` inside the top-down pixel box [x0, x1) × [y0, y1).
void expectBox(const image::ImageRef& img, int x0, int y0, int x1, int y1, Pixel want, const char* what) {
    // A fatal assertion leaves only this helper, not the calling test: a missing picture is
    // reported once and the pixel loop is not reached.
    ASSERT_NE(img, nullptr) << what;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            EXPECT_TRUE(near(img->pixel(x, y), want))
                << what << " at " << x << "," << y << ": " << int(img->pixel(x, y).r) << " " << int(img->pixel(x, y).g)
                << " " << int(img->pixel(x, y).b) << " " << int(img->pixel(x, y).a);
}

// The first picture in an empty slot has nothing to blend with, so opacity is ignored; at 0.0 the
// burn would otherwise leave the slot blank.
TEST(BurnPixels, FirstFullFrameBurnIsFullStrengthAtAnyOpacity) {
    for (double opacity : {0.0, 0.3, 1.0}) {
        // A new tape for each opacity, since a second burn into slot 0 would blend with the first.
        TapeFixture f;
        EXPECT_EQ(f.burn(solidFrame(255, 0, 0), 0, {.opacity = opacity}), BurnOutcome::stored);
        expectBox(f.tape->image(0), 0, 0, 8, 8, opaque(255, 0, 0), "first burn");
    }
}

// Blue goes over red in each case. Imprint at 0.5 gives 255 × 0.5 = 127.5, rounded to 128, in both
// channels. Lighten takes the larger value per channel, darken the smaller and difference the
// distance between them; opacity then mixes that result with the prior, so lighten at 0.5 keeps
// red at 255 and brings blue halfway to 128.
TEST(BurnPixels, BlendsOverThePriorPicture) {
    const struct {
        BurnBlend blend;
        double opacity;
        Pixel expected;
    } cases[] = {
        {BurnBlend::imprint, 0.0, opaque(255, 0, 0)},  // opacity 0 keeps the prior
        {BurnBlend::imprint, 1.0, opaque(0, 0, 255)},      {BurnBlend::imprint, 0.5, opaque(128, 0, 128)},
        {BurnBlend::lighten, 1.0, opaque(255, 0, 255)},    {BurnBlend::darken, 1.0, opaque(0, 0, 0)},
        {BurnBlend::difference, 1.0, opaque(255, 0, 255)}, {BurnBlend::lighten, 0.5, opaque(255, 0, 128)},
    };
    for (const auto& c : cases) {
        TapeFixture f;
        f.burn(solidFrame(255, 0, 0), 0);
        f.burn(solidFrame(0, 0, 255), 0, {.blend = c.blend, .opacity = c.opacity});
        expectBox(f.tape->image(0), 0, 0, 8, 8, c.expected, rawValue(c.blend).data());
    }
}

// The channels cancel to zero but alpha stays full: the result is opaque black, not a transparent
// hole.
TEST(BurnPixels, DifferenceOfEqualFramesIsBlack) {
    TapeFixture f;
    const auto frame = solidFrame(90, 160, 30);
    f.burn(frame, 3);
    f.burn(frame, 3, {.blend = BurnBlend::difference, .opacity = 1});
    expectBox(f.tape->image(3), 0, 0, 8, 8, opaque(0, 0, 0), "difference");
}

TEST(BurnPixels, AspectFillCoversTheTapeFromTheCentre) {
    TapeFixture f;
    // A 4 × 2 frame, left half red, right half blue, fills the 8 × 8 tape 16 wide: only the
    // middle shows, split at the centre (bilinear: the two pixels either side blend).
    auto canvas = *image::Canvas::make(4, 2);
    canvas.clear({1, 0, 0, 1});
    canvas.fillRect({2, 0, 2, 2}, {0, 0, 1, 1}, image::BlendOp::source);
    f.burn(std::move(canvas).finish(), 0);
    // At scale 4 the frame spans x = -4 to 12 and its colour edge falls at x = 4. Columns 2 to 5
    // hold the blend, so only the outer two on each side are checked.
    expectBox(f.tape->image(0), 0, 0, 2, 8, opaque(255, 0, 0), "left");
    expectBox(f.tape->image(0), 6, 0, 8, 8, opaque(0, 0, 255), "right");
}

TEST(BurnPixels, CellBurnLandsBottomLeftAndLeavesOtherCellsTransparent) {
    TapeFixture f;
    // Unit rectangles count y upwards from the bottom, while pixel rows count down from the top: y
    // 0 to 0.5 here becomes rows 4 to 7.
    const Cell bottomLeft{{0, 0, 0.5, 0.5}, false};
    // Opacity 0 still lands in full, as the first-burn rule holds for a cell too.
    f.burn(solidFrame(0, 255, 0), 0, {.cell = bottomLeft, .opacity = 0});
    const auto img = f.tape->image(0);
    expectBox(img, 0, 4, 4, 8, opaque(0, 255, 0), "the cell");
    expectBox(img, 0, 0, 8, 4, kClear, "top half");
    expectBox(img, 4, 4, 8, 8, kClear, "bottom-right");

    // A second take's cell replaces only its own cell.
    f.burn(solidFrame(255, 0, 0), 0, {.cell = {cellRect(1, 2), false}});
    expectBox(f.tape->image(0), 0, 0, 4, 4, opaque(255, 0, 0), "top-left");
    expectBox(f.tape->image(0), 0, 4, 4, 8, opaque(0, 255, 0), "bottom-left kept");
}

TEST(BurnPixels, RegridPutsTheOld2x2TopRightInThe3x3) {
    TapeFixture f;
    const Pixel colours[] = {opaque(255, 0, 0), opaque(0, 255, 0), opaque(0, 0, 255), opaque(255, 255, 0)};
    for (int take = 0; take < 4; ++take) {
        const Pixel c = colours[take];
        f.burn(solidFrame(c.r, c.g, c.b), 0, {.cell = {cellRect(take, 2), false}});
    }
    // Four takes fill the 2 × 2 grid, so the fifth forces the 3 × 3 one. The stored pictures are
    // redrawn by a queued job, which is why pump() has to come before the tape is read.
    for (int take = 1; take <= 5; ++take) f.tape->beginTake(true);
    f.pump();
    const auto img = f.tape->image(0);
    // Old cells: 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right; now 8/3 px each.
    expectBox(img, 3, 0, 5, 2, colours[1], "old top-left");
    // The old picture shrinks by 2/3 towards the top-right corner and covers x from 2.67 to 8 and
    // y from 0 to 5.33. The boxes keep to whole pixels inside each cell, away from the blended
    // edges.
    expectBox(img, 6, 0, 8, 2, colours[2], "old top-right");
    expectBox(img, 3, 3, 5, 5, colours[0], "old bottom-left");
    expectBox(img, 6, 3, 8, 5, colours[3], "old bottom-right");
    expectBox(img, 0, 0, 2, 8, kClear, "left column");
    expectBox(img, 0, 6, 8, 8, kClear, "bottom row");
}

TEST(BurnPixels, DuotoneHueTintsTheLightEnd) {
    TapeFixture f;
    f.burn(solidFrame(255, 255, 255), 0, {.hue = 0.8});
    // hsv(0.25, 0.7, 1): the light colour at hue 0.8 + 0.45, fraction 0.25.
    expectBox(f.tape->image(0), 0, 0, 8, 8, opaque(166, 255, 77), "tinted white");
    // Slot 1 is still empty, so this burn is not blended with the tinted white.
    f.burn(solidFrame(0, 0, 0), 1, {.hue = 0.8});
    expectBox(f.tape->image(1), 0, 0, 8, 8, opaque(21, 4, 26), "tinted black: the dark shade of hue 0.8");
}

TEST(BurnStore, SlotBeyondTheLoopCountsOneFailure) {
    TapeFixture f;
    // 240000 frames at 48000 per second are 5 seconds, and 2000 frames make a slot, hence 120
    // slots.
    f.tape->setSlotCount(120 * 2000, 48000);
    ASSERT_EQ(f.tape->slotCount(), 120);
    EXPECT_EQ(f.burn(solidFrame(255, 0, 0), 200), BurnOutcome::failed);
    const auto stats = f.tape->stats();
    EXPECT_EQ(stats.framesOffered, 1);
    EXPECT_EQ(stats.renderFailures, 1);
    EXPECT_EQ(stats.framesBurned, 0);
    EXPECT_FALSE(f.tape->hasContent());
    // Slot 200 is within the full tape but past this loop, which counts as a failure. Slot 360 is
    // past the full tape: it counts as offered but not as a failure, so the totals below are three
    // offered and two failed.
    EXPECT_EQ(f.burn(solidFrame(255, 0, 0), 360), BurnOutcome::outOfRange);
    EXPECT_EQ(f.burn(nullptr, 5), BurnOutcome::failed) << "no frame";
    EXPECT_EQ(f.tape->stats().renderFailures, 2);
    EXPECT_EQ(f.tape->stats().framesOffered, 3);
}

TEST(BurnStore, BackfillSharesTheNewPictureWithEmptySkippedSlots) {
    TapeFixture f;
    f.burn(solidFrame(255, 0, 0), 10);
    f.burn(solidFrame(0, 0, 255), 13);
    // Equality here compares the picture references: the skipped slots hold the same image as slot
    // 13, not a redrawn copy.
    EXPECT_EQ(f.tape->image(11), f.tape->image(13));
    EXPECT_EQ(f.tape->image(12), f.tape->image(13));
    EXPECT_EQ(f.tape->stats().backfilled, 2);
    EXPECT_EQ(f.tape->stats().lastBurnedSlot, 13);
    // A full-frame burn leaves filled skipped slots alone.
    f.burn(solidFrame(0, 255, 0), 10);
    // The burn at 10 moved the cursor back, so this one skips 11 to 13, which already hold
    // pictures and must keep them.
    f.burn(solidFrame(0, 255, 0), 14);
    EXPECT_NE(f.tape->image(12), f.tape->image(14));
}

TEST(BurnStore, CellBurnRefreshesFilledSkippedSlots) {
    TapeFixture f;
    const Cell first{cellRect(0, 2), false}, second{cellRect(1, 2), false};
    for (int slot = 0; slot < 4; ++slot) f.burn(solidFrame(255, 0, 0), slot, {.cell = first});
    f.burn(solidFrame(0, 0, 255), 0, {.cell = second});
    // Slots 1 and 2 are skipped between 0 and 3. A cell covers only part of the picture, so the
    // new cell is drawn into what they hold instead of replacing it. The step back from 3 to 0
    // adds nothing to the backfill count.
    f.burn(solidFrame(0, 0, 255), 3, {.cell = second});
    for (int slot : {1, 2}) {
        const auto img = f.tape->image(slot);
        expectBox(img, 0, 0, 4, 4, opaque(0, 0, 255), "refreshed with the new cell");
        expectBox(img, 0, 4, 4, 8, opaque(255, 0, 0), "its own picture kept");
    }
    EXPECT_EQ(f.tape->stats().backfilled, 2);
}

TEST(BurnStore, ClearDuringARegridLeavesTheTapeEmpty) {
    TapeFixture f;
    for (int slot = 0; slot < 3; ++slot) f.burn(solidFrame(255, 0, 0), slot, {.cell = {cellRect(slot, 2), false}});
    for (int take = 1; take <= 5; ++take) f.tape->beginTake(true);  // the regrid waits on the test's queue
    f.tape->clear();
    // The waiting regrid runs only now, after the clear, and must not put the old pictures back.
    f.pump();
    for (int slot = 0; slot < VideoLoop::kSlots; ++slot) ASSERT_EQ(f.tape->image(slot), nullptr) << slot;
    EXPECT_FALSE(f.tape->hasContent());

    // A regrid that took its snapshot before the clear drops its swap too.
    f.burn(solidFrame(0, 255, 0), 0);
    const uint64_t before = f.tape->generation();
    f.tape->clear();
    // Called directly with the generation read before the clear, this stands for a regrid already
    // under way; the mismatch makes it drop its result.
    f.tape->regrid(Anchor::topRight, 2.0 / 3, before);
    EXPECT_EQ(f.tape->image(0), nullptr);
}

// ---- The frame handler and the tick steps ----

struct HandlerFixture : TapeFixture {
    std::shared_ptr<AudioEngine> engine = std::make_shared<AudioEngine>(0.1, PlatformServices::system());
    std::shared_ptr<LapSync> lapSync = std::make_shared<LapSync>();
    std::shared_ptr<SlotGate> gate = std::make_shared<SlotGate>();
    // Carries the last seen lap and recording state from one tick to the next, so a test has to
    // keep using the same one.
    TakeClock clock;

    BurnContext context(VideoMode mode) {
        // The result is dereferenced unchecked, so the mode must be burn or mosaic; live mode
        // yields no context. Each call also resets the gate.
        return *makeBurnContext(true, {.mode = mode, .opacity = 1}, engine, tape, lapSync, gate);
    }
    // One 30 Hz tick: steps (a), (b) and (d).
    void tick(VideoMode mode) {
        advanceTake(clock, *tape, engine->readout(), mode);
        // Frames are refused while this lap differs from the engine's. Publishing it after the
        // take has advanced lets the new lap's frames in only once their take has begun.
        publishLap(*lapSync, engine->readout());
        sizeTapeToLoop(*tape, engine->readout(), mode, true);
    }
};

// Each case passes the checks that earlier cases fail: recording, then lap, then slot, then a free
// gate. A playhead of 2000 × 7 is slot 7, so a gate that last admitted 7 refuses it even when
// idle.
TEST(FrameHandler, DecidesPerFrame) {
    const struct {
        const char* name;
        bool recording;
        int64_t engineLap, syncedLap;
        int64_t playhead;
        SlotGate::State gateBefore;
        FrameOutcome outcome;
    } cases[] = {
        {"not recording", false, 0, 0, 0, {}, FrameOutcome::notRecording},
        {"lap mismatch", true, 1, 0, 0, {}, FrameOutcome::lapMismatch},
        {"same slot", true, 0, 0, 2000 * 7, {7, false}, FrameOutcome::sameSlot},
        {"busy", true, 0, 0, 2000 * 7, {3, true}, FrameOutcome::busy},
        {"queued", true, 0, 0, 2000 * 7, {3, false}, FrameOutcome::queued},
    };
    for (const auto& c : cases) {
        HandlerFixture f;
        f.engine->setLayering(c.recording);
        EngineTestAccess::setLapCount(*f.engine, c.engineLap);
        f.lapSync->setLap(c.syncedLap);
        EngineTestAccess::setPlayhead(*f.engine, c.playhead);
        BurnContext context = f.context(VideoMode::burn);
        // A default state has a negative last slot, meaning nothing was admitted. Otherwise
        // admit() leaves the gate busy, and finish() reopens it while keeping the slot number.
        if (c.gateBefore.last >= 0) {
            ASSERT_EQ(f.gate->admit(c.gateBefore.last), SlotGate::Admission::admitted);
            if (!c.gateBefore.busy) f.gate->finish();
        }
        EXPECT_EQ(handleFrame(context, solidFrame(255, 0, 0)), c.outcome) << c.name;
        f.pump();
        // Refused frames must leave no trace on the tape even after the queue has run.
        EXPECT_EQ(f.tape->hasContent(), c.outcome == FrameOutcome::queued) << c.name;
        if (c.outcome == FrameOutcome::queued) {
            EXPECT_NE(f.tape->image(7), nullptr) << c.name;
            EXPECT_EQ(f.gate->state(), (SlotGate::State{7, false})) << "the gate opens after the burn";
        }
    }
}

TEST(FrameHandler, NotRecordingForgetsTheBackfillCursor) {
    HandlerFixture f;
    f.burn(solidFrame(255, 0, 0), 4);
    BurnContext context = f.context(VideoMode::burn);
    handleFrame(context, solidFrame(255, 0, 0));
    f.pump();
    // With the cursor kept at 4, the next recording's first burn could backfill the slots between
    // as if they had been skipped.
    EXPECT_EQ(f.tape->stats().lastBurnedSlot, -1);
}

TEST(FrameHandler, MosaicBurnsIntoTheCurrentTakesCell) {
    HandlerFixture f;
    f.engine->setLayering(true);
    // The tick also publishes the lap, without which a later frame could be refused as a mismatch.
    f.tick(VideoMode::mosaic);  // take 1 begins: cell 0 of the 2 × 2 grid
    ASSERT_EQ(f.tape->takeIndex(), 1);
    BurnContext context = f.context(VideoMode::mosaic);
    EXPECT_EQ(handleFrame(context, solidFrame(0, 0, 255)), FrameOutcome::queued);
    f.pump();
    const auto img = f.tape->image(0);
    expectBox(img, 0, 4, 4, 8, opaque(0, 0, 255), "bottom-left cell");
    expectBox(img, 4, 0, 8, 8, kClear, "right half");
}

TEST(FrameHandler, NoContextInLiveModeOrWithTheCameraOff) {
    HandlerFixture f;
    // Puts the gate in a state that a reset would visibly change.
    f.gate->admit(5);
    EXPECT_FALSE(makeBurnContext(true, {.mode = VideoMode::live}, f.engine, f.tape, f.lapSync, f.gate));
    EXPECT_FALSE(makeBurnContext(false, {.mode = VideoMode::burn}, f.engine, f.tape, f.lapSync, f.gate));
    EXPECT_EQ(f.gate->state(), (SlotGate::State{5, true})) << "untouched without a handler";
    EXPECT_TRUE(makeBurnContext(true, {.mode = VideoMode::mosaic}, f.engine, f.tape, f.lapSync, f.gate));
    EXPECT_EQ(f.gate->state(), SlotGate::State{}) << "a new handler resets the gate";
}

TEST(FrameHandler, BurnsQueuedBeforeAResetAreDropped) {
    HandlerFixture f;
    f.engine->setLayering(true);
    BurnContext context = f.context(VideoMode::burn);
    ASSERT_EQ(handleFrame(context, solidFrame(255, 0, 0)), FrameOutcome::queued);
    // The burn is accepted but has not run yet; if it survived the reset, the old recording's
    // picture would show up on the emptied tape.
    resetVideoLayers(*f.tape, *f.gate, f.clock, *f.engine);
    f.pump();
    EXPECT_FALSE(f.tape->hasContent());
    EXPECT_EQ(f.tape->image(0), nullptr);
}

TEST(TickSteps, ResetRestoresTheFullTapeForANewFirstTake) {
    HandlerFixture f;
    EngineTestAccess::setLoopFrames(*f.engine, 120 * 2000);
    EngineTestAccess::setLapCount(*f.engine, 3);
    f.tick(VideoMode::burn);
    ASSERT_EQ(f.tape->slotCount(), 120);
    f.tape->beginTake(false);
    resetVideoLayers(*f.tape, *f.gate, f.clock, *f.engine);
    EXPECT_EQ(f.tape->slotCount(), VideoLoop::kSlots);
    EXPECT_EQ(f.tape->takeIndex(), 0);
    // The clock takes the engine's present lap, 3, instead of zero, so the next tick does not
    // mistake the current lap for a new one.
    EXPECT_EQ(f.clock, (TakeClock{.lastLap = 3, .lastDefined = true, .lastRecording = false, .takes = 0}));
    // The new first take records past the old loop's end: its frames find their slots.
    EngineTestAccess::setLoopFrames(*f.engine, 0);
    // With 120 slots this burn would fail, as slot 200 does in the store test; it succeeds because
    // the reset restored the full length.
    EXPECT_EQ(f.burn(solidFrame(255, 0, 0), 200), BurnOutcome::stored);
}

TEST(TickSteps, PreviewCellAndPlayback) {
    HandlerFixture f;
    std::optional<image::UnitRect> preview;
    EXPECT_TRUE(updatePreviewCell(*f.tape, f.engine->readout(), preview));
    EXPECT_EQ(preview, (image::UnitRect{0, 0, 0.5, 0.5}));
    EXPECT_FALSE(updatePreviewCell(*f.tape, f.engine->readout(), preview)) << "unchanged";

    EXPECT_EQ(playbackImage(*f.tape, *f.engine), nullptr);
    f.burn(solidFrame(255, 0, 0), 2);
    EngineTestAccess::setPlayhead(*f.engine, 2000 * 9);
    // Playhead slot 9 is empty, so playback falls back to the filled slot 2.
    EXPECT_EQ(playbackImage(*f.tape, *f.engine), f.tape->image(2));

    EXPECT_EQ(livePicture(*f.tape, nullptr, false, 0), nullptr);
    const auto live = livePicture(*f.tape, solidFrame(255, 255, 255, 4, 4), true, 0.8);
    expectBox(live, 0, 0, 8, 8, opaque(166, 255, 77), "live duotone");
}

TEST(TickSteps, LivePictureTintedAfterScalingMatchesTheFrameTintedBeforeIt) {
    HandlerFixture f;
    // A horizontal ramp through every grey: scaling blends neighbours, so the order would show.
    std::vector<std::uint8_t> px(64 * 48 * 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &px[(y * 64 + x) * 4];
            // The largest values are 63 × 4 = 252 and 47 × 5 = 235, so no byte wraps and no false
            // edge enters the ramp.
            p[0] = static_cast<std::uint8_t>(x * 4), p[1] = static_cast<std::uint8_t>(255 - x * 4),
            p[2] = static_cast<std::uint8_t>(y * 5), p[3] = 255;
        }
    const image::ImageRef frame = image::Image::fromBGRA(64, 48, 64 * 4, px.data());
    const image::ImageRef live = livePicture(*f.tape, frame, true, 0.3);

    // The reference takes the other order: tint at full size, then scale and place on a tape-sized
    // canvas.
    const VideoLoop::Placed placed = f.tape->aspectFill(VideoLoop::tint(frame, 0.3));
    auto canvas = *image::Canvas::make(f.tape->width, f.tape->height);
    canvas.clear();
    canvas.draw(*placed.image, placed.at);
    const image::ImageRef before = std::move(canvas).finish();
    ASSERT_NE(live, nullptr);
    int worst = 0;
    for (int y = 0; y < live->height(); ++y)
        for (int x = 0; x < live->width(); ++x) {
            const image::Pixel a = live->pixel(x, y), b = before->pixel(x, y);
            // Keeps the largest difference over the four channels, so one bad pixel cannot hide in
            // an average.
            worst =
                std::max({worst, std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r), std::abs(a.a - b.a)});
        }
    EXPECT_LE(worst, 2) << "only rounding may differ";
}

}  // namespace
}  // namespace tavrel::video
