// The guide's animations on a manual clock: the toast's slide, the catch-up's check springs,
// counter rolls and focus fades, and the overlay's fades, each read at given times; with reduce
// motion every change shows its end state at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "GuideTestStore.h"
#include "Tavrel/guide/InfoOverlayModel.h"
#include "Tavrel/guide/TRTrainingToastModel.h"
#include "Tavrel/guide/TRTrainingViewModel.h"
#include "platform/dispatch/ManualClock.h"

namespace tavrel {
namespace {

using defaults::DefaultsDictionary;

struct GuideAnimationTest : testing::GuideStoreTest {
    // Frames at 60 Hz up to `t` (and a hair past it, so a step due at `t` has run), each running
    // what is due and then `frame`.
    void framesTo(double t, const std::function<void()>& frame) {
        t += 1e-9;
        while (clock->now() < t) {
            queue.advanceAndPump(std::min(1.0 / 60, t - clock->now()));
            frame();
        }
    }
};

TEST_F(GuideAnimationTest, CatchUpSpringsEachCheckAndFadesTheFocus) {
    TRTrainingViewModel sheet(store, "TAVREL", queue);
    auto frame = [&] { sheet.stepAnimations(); };
    sheet.appear();
    EXPECT_EQ(sheet.checkProgress("first-loop"), 1.0);  // seen earlier: checked from the start
    EXPECT_EQ(sheet.checkProgress("reverse"), 0.0);
    EXPECT_EQ(sheet.counterRoll().progress, 1.0);

    // The focus eases in over 0.35 s: half way at half the time (ease-in-out).
    framesTo(0.42 + 0.175, frame);
    EXPECT_NEAR(sheet.focusOpacity("reverse"), 0.5, 1e-6);
    framesTo(0.72, frame);
    ASSERT_TRUE(sheet.isChecked("reverse"));
    EXPECT_NEAR(sheet.checkProgress("reverse"), 0.0, 1e-6);  // the spring starts at the check

    // The check springs past 1 and settles before the next goal; the counters roll with it.
    double peak = 0;
    bool rolled = false;
    framesTo(0.72 + 0.1, frame);
    const double early = sheet.checkProgress("reverse");
    EXPECT_GT(early, 0.2);
    EXPECT_LT(early, 1.0);
    const auto roll = sheet.counterRoll();
    EXPECT_EQ(roll.from, "1 / 8");
    EXPECT_EQ(roll.to, "2 / 8");
    EXPECT_DOUBLE_EQ(roll.progress, early);
    EXPECT_EQ(sheet.trackCounterRoll(TRTraining::tracks()[0]).from, "1/4");
    EXPECT_EQ(sheet.trackCounterRoll(TRTraining::tracks()[1]).progress, 1.0);  // the other track stays
    EXPECT_EQ(sheet.focusOpacity("reverse"), 1.0);                             // 0.35 s after 0.42
    framesTo(1.28, [&] {
        frame();
        peak = std::max(peak, sheet.checkProgress("reverse"));
        rolled |= sheet.counterRoll().progress > 1.0;
    });
    EXPECT_GT(peak, 1.05) << "a spring with damping 0.6 overshoots";
    EXPECT_TRUE(rolled);
    EXPECT_NEAR(sheet.checkProgress("reverse"), 1.0, 0.01);

    // The focus moves on: the old row fades out as the new one fades in.
    framesTo(1.28 + 0.175, frame);
    EXPECT_NEAR(sheet.focusOpacity("reverse"), 0.5, 1e-6);
    EXPECT_NEAR(sheet.focusOpacity("fx"), 0.5, 1e-6);
    framesTo(1.58 + 0.1, frame);
    EXPECT_EQ(sheet.trackCounterRoll(TRTraining::tracks()[1]).from, "0/4");

    // After the last goal the focus fades out over 0.3 s (ease-out: 87.5 % done half way).
    framesTo(2.14 + 0.15, frame);
    EXPECT_NEAR(sheet.focusOpacity("fx"), 0.125, 1e-6);
    EXPECT_TRUE(sheet.isAnimating());
    framesTo(3.0, frame);
    EXPECT_EQ(sheet.focusOpacity("fx"), 0.0);
    EXPECT_FALSE(sheet.isAnimating());
    EXPECT_EQ(sheet.counterRoll().from, "3 / 8");
}

TEST_F(GuideAnimationTest, ReduceMotionCatchUpShowsEachEndStateAtOnce) {
    TRTrainingViewModel sheet(store, "TAVREL", queue);
    sheet.setReduceMotion(true);
    auto frame = [&] { sheet.stepAnimations(); };
    sheet.appear();
    framesTo(0.42, frame);
    EXPECT_EQ(sheet.focusOpacity("reverse"), 1.0);
    framesTo(0.72, frame);
    EXPECT_EQ(sheet.checkProgress("reverse"), 1.0);
    EXPECT_EQ(sheet.counterRoll().progress, 1.0);
    EXPECT_EQ(sheet.counterRoll().to, "2 / 8");
    framesTo(1.28, frame);
    EXPECT_EQ(sheet.focusOpacity("reverse"), 0.0);
    EXPECT_EQ(sheet.focusOpacity("fx"), 1.0);
    framesTo(2.14, frame);
    EXPECT_EQ(sheet.focusOpacity("fx"), 0.0);
    EXPECT_FALSE(sheet.isAnimating());
}

TEST_F(GuideAnimationTest, ToastSpringsInAndSlidesOutShowingItsGoal) {
    TRTrainingToastModel toast(store, queue);
    auto frame = [&] { toast.update(); };
    toast.update();
    EXPECT_FALSE(toast.shown());
    store.tick("drop");
    toast.update();
    ASSERT_TRUE(toast.shown());
    EXPECT_EQ(toast.shown()->id, "drop");
    EXPECT_EQ(toast.offset(), 1.0);  // starts just off the right edge

    double lowest = 1;
    framesTo(0.1, frame);
    const double early = toast.offset();
    EXPECT_GT(early, 0.0);
    EXPECT_LT(early, 0.9);
    framesTo(1.0, [&] {
        frame();
        lowest = std::min(lowest, toast.offset());
    });
    EXPECT_LT(lowest, 0.0) << "damping 0.82 overshoots a little";
    EXPECT_GT(lowest, -0.03);
    EXPECT_NEAR(toast.offset(), 0.0, 1e-3);
    EXPECT_FALSE(toast.isAnimating());

    // The hide at 4.5 s slides it out, still showing its goal; a tap on the way out does nothing.
    framesTo(4.5, frame);
    EXPECT_FALSE(store.tab());
    ASSERT_TRUE(toast.shown());
    framesTo(4.6, frame);
    EXPECT_GT(toast.offset(), 0.1);
    EXPECT_EQ(toast.shown()->id, "drop");
    toast.tap();
    EXPECT_FALSE(store.showing);
    framesTo(5.5, frame);
    EXPECT_FALSE(toast.shown());
}

TEST_F(GuideAnimationTest, ToastTurnsBackWhenAGoalTicksOnItsWayOut) {
    TRTrainingToastModel toast(store, queue);
    auto frame = [&] { toast.update(); };
    store.tick("drop");
    toast.update();
    framesTo(4.55, frame);
    const double leaving = toast.offset();
    ASSERT_GT(leaving, 0.0);
    store.tick("camera");
    toast.update();
    EXPECT_EQ(toast.shown()->id, "camera");
    EXPECT_NEAR(toast.offset(), leaving, 0.05);  // no jump back to the edge
    framesTo(5.6, frame);
    EXPECT_NEAR(toast.offset(), 0.0, 1e-2);
}

TEST_F(GuideAnimationTest, ReduceMotionToastAppearsAndGoesAtOnce) {
    TRTrainingToastModel toast(store, queue);
    toast.setReduceMotion(true);
    store.tick("drop");
    toast.update();
    EXPECT_EQ(toast.offset(), 0.0);
    EXPECT_FALSE(toast.isAnimating());
    store.dismissTab();
    toast.update();
    EXPECT_FALSE(toast.shown());
}

TEST_F(GuideAnimationTest, OverlayFadesInAndOutAndCrossfadesItsPages) {
    InfoOverlayModel overlay({&store, nullptr, {}, "1.0.1", "7", nullptr, &queue});
    EXPECT_FALSE(overlay.isVisible());
    overlay.open();
    EXPECT_EQ(overlay.opacity(), 0.0);
    queue.advanceAndPump(0.075);
    EXPECT_NEAR(overlay.opacity(), 0.875, 1e-9);  // ease-out over 0.15 s
    queue.advanceAndPump(0.08);
    EXPECT_EQ(overlay.opacity(), 1.0);

    overlay.tapRow(InfoOverlayModel::RowAction::howItWorks);
    EXPECT_EQ(overlay.howToProgress(), 0.0);
    queue.advanceAndPump(0.075);
    EXPECT_NEAR(overlay.howToProgress(), 0.875, 1e-9);
    EXPECT_TRUE(overlay.isAnimating());
    queue.advanceAndPump(0.1);
    overlay.back();
    queue.advanceAndPump(0.075);
    EXPECT_NEAR(overlay.howToProgress(), 0.125, 1e-9);

    overlay.close();
    EXPECT_FALSE(overlay.isShown());
    EXPECT_TRUE(overlay.isVisible());  // fading out
    queue.advanceAndPump(0.075);
    EXPECT_NEAR(overlay.opacity(), 0.125, 1e-9);
    queue.advanceAndPump(0.08);
    EXPECT_FALSE(overlay.isVisible());

    // Reopened mid-page-turn: the menu page at once.
    overlay.open();
    overlay.tapRow(InfoOverlayModel::RowAction::howItWorks);
    overlay.close();
    overlay.open();
    EXPECT_EQ(overlay.howToProgress(), 0.0);
}

TEST_F(GuideAnimationTest, ReduceMotionOverlayShowsEachEndStateAtOnce) {
    InfoOverlayModel overlay({&store, nullptr, {}, "1.0.1", "7", nullptr, &queue});
    overlay.setReduceMotion(true);
    overlay.open();
    EXPECT_EQ(overlay.opacity(), 1.0);
    overlay.tapRow(InfoOverlayModel::RowAction::howItWorks);
    EXPECT_EQ(overlay.howToProgress(), 1.0);
    EXPECT_FALSE(overlay.isAnimating());
    overlay.close();
    EXPECT_FALSE(overlay.isVisible());
}

}  // namespace
}  // namespace tavrel
