/*
 * Checks how pointer events reach controls, at three levels. The first tests drive a TouchRouter
 * by hand: events are pushed, beginFrame opens the frame, controls take what is theirs, and
 * endFrame closes it. The next ones go through HeadlessFrame, with real controls or a bare drag
 * behaviour, and bring in WindowState to cancel pointers when the window loses focus or is put
 * away. The last one checks that a ChangeWatcher reports changes of value.
 */
#include <gtest/gtest.h>

#include "Tavrel/kit/TRFader.h"
#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/ChangeWatcher.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/TouchRouter.h"
#include "platform/ui/WindowState.h"

namespace tavrel::ui {
namespace {

// Side by side, meeting at x = 100, so a finger can slide from one to the other.
const Rect kLeft{0, 0, 100, 100}, kRight{100, 0, 100, 100};

TEST(TouchRouter, EachFingerDrivesTheControlItLandedOn) {
    TouchRouter r;
    r.push({PointerEvent::Phase::down, 1, {10, 10}, 0});
    r.push({PointerEvent::Phase::down, 2, {150, 10}, 0});
    r.beginFrame();
    // Taking a down inside the rectangle also claims that pointer for the id, and its later events
    // go to that id wherever they happen.
    EXPECT_EQ(r.take(1, kLeft).size(), 1u);
    EXPECT_EQ(r.take(2, kRight).size(), 1u);
    r.endFrame();
    // Finger 1 slides over the right control: it still belongs to the left one.
    r.push({PointerEvent::Phase::move, 1, {180, 10}, 0});
    r.push({PointerEvent::Phase::up, 2, {150, 10}, 0});
    r.beginFrame();
    const auto left = r.take(1, kLeft), right = r.take(2, kRight);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].phase, PointerEvent::Phase::move);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].phase, PointerEvent::Phase::up);
    r.endFrame();
    EXPECT_TRUE(r.isHeld(1));
    EXPECT_FALSE(r.isHeld(2));
}

// Both fingers land on the left control in the same frame; the first is claimed, the second is
// neither delivered nor held.
TEST(TouchRouter, SecondFingerOnAHeldControlIsNotClaimed) {
    TouchRouter r;
    r.push({PointerEvent::Phase::down, 1, {10, 10}, 0});
    r.push({PointerEvent::Phase::down, 2, {20, 10}, 0});
    r.beginFrame();
    EXPECT_EQ(r.take(1, kLeft).size(), 1u);
    r.endFrame();
    EXPECT_EQ(r.heldPointerCount(), 1);
}

TEST(TouchRouter, ModalLayerStopsNewClaimsButHeldPointersStillArrive) {
    TouchRouter r;
    r.push({PointerEvent::Phase::down, 1, {10, 10}, 0});
    r.beginFrame();
    r.take(1, kLeft);
    r.endFrame();
    r.push({PointerEvent::Phase::up, 1, {10, 10}, 0});
    r.push({PointerEvent::Phase::down, 2, {150, 10}, 0});
    r.beginFrame();
    // Set before the controls take their events. Pointer 1 was claimed a frame earlier, so its
    // lift still arrives, while pointer 2's down lies inside kRight and would otherwise be
    // claimed.
    r.setClaimsEnabled(false);
    EXPECT_EQ(r.take(1, kLeft).size(), 1u);
    EXPECT_TRUE(r.take(2, kRight).empty());
    r.endFrame();
}

// A performer holds DROP with one finger and taps record with another.
TEST(TouchRouter, HoldOneControlWhileTappingAnother) {
    HeadlessFrame frame(ImVec2(400, 200));
    float level = 0;
    int records = 0;
    const TRFader drop{&level, {0, 1}, TRPalette::amber, false, 40, std::nullopt};
    const TRToolButton record{"REC", false, TRPalette::red, false, [&] { ++records; }};
    auto draw = [&] {
        frame.frame([&] {
            drop.place("drop");   // y 0..40
            record.place("rec");  // below it
        });
    };
    frame.press(1, ImVec2(100, 20));
    draw();
    frame.tap(2, ImVec2(100, 60));
    frame.move(1, ImVec2(300, 20));
    draw();
    frame.tap(2, ImVec2(300, 60));
    draw();
    EXPECT_EQ(records, 2);
    // The finger's position counts, not the distance it moved: 300 of 400 points is 0.75, where
    // the drag from 100 to 300 would give 0.5.
    EXPECT_FLOAT_EQ(level, 0.75f);
    frame.release(1, ImVec2(300, 20));
    draw();
    EXPECT_EQ(frame.ui().router().heldPointerCount(), 0);
}

// A held control must not stay held when its lift can no longer arrive (a stuck punch-in would
// keep overdubbing): focus loss and minimising cancel every pointer, and the holder sees it.
TEST(TouchRouter, FocusLossCancelsHeldPointersAndTheControlSeesIt) {
    for (WindowEvent event : {WindowEvent::focusLost, WindowEvent::minimized, WindowEvent::hidden}) {
        HeadlessFrame frame(ImVec2(400, 200));
        WindowState window;
        const Rect drop{0, 0, 100, 100};
        DragTap seen;
        auto draw = [&] {
            if (!window.draws()) return;
            frame.frame([&] { seen = frame.ui().dragTapBehavior(ImGui::GetID("drop"), drop); });
            window.drew();
        };
        frame.press(kMousePointer, ImVec2(50, 50));
        draw();
        ASSERT_TRUE(seen.pressed);
        frame.press(1, ImVec2(300, 50));  // a second finger still queued when focus goes
        // apply() answers whether this event must drop the pointers.
        if (window.apply(event)) frame.ui().cancelPointers();
        // This frame has to be drawn even after minimising or hiding: seen changes only inside a
        // frame, and that is where the holder learns of the cancel.
        draw();
        EXPECT_TRUE(seen.cancelled) << static_cast<int>(event);
        EXPECT_FALSE(seen.pressed);
        EXPECT_FALSE(seen.released);
        EXPECT_EQ(frame.ui().router().heldPointerCount(), 0);
        // The lift arriving later (focus back) is nobody's.
        window.apply(WindowEvent::restored);
        // The pointer was let go by the cancel, so its lift must count neither as a release nor as
        // a tap.
        frame.release(kMousePointer, ImVec2(50, 50));
        draw();
        EXPECT_FALSE(seen.released);
        EXPECT_FALSE(seen.tapped);
    }
}

TEST(ChangeWatcher, RunsOnChangesNotForTheFirstValue) {
    ChangeWatcher<int> w;
    std::vector<int> seen;
    // The first 1 only sets the starting value and repeats are silent. The final 1 is reported
    // although it was seen before, because each value is compared with the one just before it.
    for (int v : {1, 1, 2, 2, 3, 1}) w.observe(v, [&](int n) { seen.push_back(n); });
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 1}));
}

}  // namespace
}  // namespace tavrel::ui
