/*
 * Checks the fader's arithmetic on its own and then the controls under simulated touch. One
 * function turns a value into fill and thumb positions, the other turns a touch position back into
 * a value or into nothing when there is no usable width. The fixture's fader reads and writes
 * through a binding that logs each write, so tests can check the order of values as well as the
 * last one. Queued input is handled by the next drawn frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tavrel/kit/TRBlockSelector.h"
#include "Tavrel/kit/TRBlockToggle.h"
#include "Tavrel/kit/TRFader.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

using ui::HeadlessFrame;

// The thumb is 10 wide and centred on the value, then kept inside the track: 0.25 of 200 is 50, so
// it starts at 45, while a full value gives 190 instead of 195. A bipolar fill runs between the
// middle and the value, so -1 fills from 0 to 100. NaN draws like the low end.
TEST(FaderGeometry, FillAndThumb) {
    const struct {
        float value, lo, hi, w;
        bool bipolar;
        float fillLeft, fillWidth, thumbX;
    } cases[] = {
        {0.25f, 0, 1, 200, false, 0, 50, 45},
        {0.0f, 0, 1, 200, false, 0, 0, 0},
        {1.0f, 0, 1, 200, false, 0, 200, 190},
        {-5.0f, 0, 1, 200, false, 0, 0, 0},  // outside the range draws as clamped
        {7.0f, 0, 1, 200, false, 0, 200, 190},
        {0.0f, -1, 1, 200, true, 100, 0, 95},  // bipolar centre: no fill
        {-1.0f, -1, 1, 200, true, 0, 100, 0},  // fills the left half
        {1.0f, -1, 1, 200, true, 100, 100, 190},
        {0.5f, 0, 1, 0, false, 0, 0, 0},  // no width: nothing to place
        {NAN, 0, 1, 200, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const FaderGeometry g = faderGeometry(c.value, {c.lo, c.hi}, c.w, c.bipolar);
        EXPECT_FLOAT_EQ(g.fillLeft, c.fillLeft) << c.value << " in " << c.lo << "..." << c.hi;
        EXPECT_FLOAT_EQ(g.fillWidth, c.fillWidth) << c.value;
        EXPECT_FLOAT_EQ(g.thumbX, c.thumbX) << c.value;
    }
    EXPECT_FLOAT_EQ(faderGeometry(0, {-1, 1}, 200, true).centerX, 100);
}

// The value is lo plus the touched fraction of the range, held to its ends: 100 of 200 on -1 to 1
// is 0. The smallest span of 0.0001 keeps equal bounds from giving an empty range, at the price of
// a result slightly above hi.
TEST(FaderValue, FromDragPosition) {
    const struct {
        float x, w, lo, hi;
        std::optional<float> expected;
    } cases[] = {
        {50, 200, 0, 1, 0.25f},
        {0, 200, 0, 1, 0.0f},    // the left edge writes lo at once
        {-40, 200, 0, 1, 0.0f},  // beyond either end: exactly the bound
        {900, 200, 0, 1, 1.0f},
        {100, 200, -1, 1, 0.0f},
        {200, 200, 3, 3, 3.0001f},  // equal bounds still span 0.0001
        {0, 200, 3, 3, 3.0f},
        // A fader without width writes nothing (was a division by zero giving NaN).
        {10, 0, 0, 1, std::nullopt},
        {10, -5, 0, 1, std::nullopt},
        {NAN, 200, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = faderValueAt(c.x, c.w, {c.lo, c.hi});
        // This has to be an ASSERT, as it ends the test on a mismatch and so keeps the code below
        // from reading an expected value that is not there.
        ASSERT_EQ(v.has_value(), c.expected.has_value()) << c.x << " on " << c.w;
        if (v) {
            EXPECT_FLOAT_EQ(*v, *c.expected) << c.x << " on " << c.w;
        }
    }
}

// Draws one fader filling a 200 × 44 area at (0, 0).
struct FaderFixture : ::testing::Test {
    HeadlessFrame frame{ImVec2(200, 300)};
    std::vector<float> writes;
    float value = 0.5f;

    // The binding captures the fixture, so a fader made here must not outlive the test. The
    // default is what a double tap restores; nullopt turns that off.
    TRFader fader(std::optional<float> def) {
        return TRFader{ui::Binding<float>([this] { return value; },
                                          [this](float v) {
                                              // Repeated equal values are logged too, so a test
                                              // that compares the whole list also catches
                                              // superfluous writes.
                                              writes.push_back(v);
                                              value = v;
                                          }),
                       {0, 1},
                       TRPalette::teal,
                       false,
                       44,
                       def};
    }
    void draw(const TRFader& f) {
        frame.frame([&] { f.place("f"); });
    }
};

TEST_F(FaderFixture, DragJumpsToTouchAndFollowsOnEveryChange) {
    const TRFader f = fader(std::nullopt);
    frame.press(0, ImVec2(20, 10));
    // The press and this move are handled in a single frame, yet both appear in the log: 20 of 200
    // gives 0.1 and 100 gives 0.5. Moves are not merged into the last position.
    frame.move(0, ImVec2(100, 10));
    draw(f);
    frame.move(0, ImVec2(500, 30));  // dragged past the end, outside the control
    draw(f);
    // Letting go where the drag already was adds no fourth write.
    frame.release(0, ImVec2(500, 30));
    draw(f);
    EXPECT_EQ(writes, (std::vector<float>{0.1f, 0.5f, 1.0f}));
}

// By position the second tap would give 150 of 200, or 0.75. Ending on 0.8 shows that the default
// wins, although the taps land 130 points apart.
TEST_F(FaderFixture, DoubleTapRestoresDefaultWhereverTapsLand) {
    const TRFader f = fader(0.8f);
    frame.tap(0, ImVec2(20, 10));
    draw(f);
    frame.tap(0, ImVec2(150, 10));
    draw(f);
    EXPECT_FLOAT_EQ(value, 0.8f);
    EXPECT_FLOAT_EQ(writes.back(), 0.8f);
}

TEST_F(FaderFixture, DoubleTapWithoutDefaultOnlyMovesToTouch) {
    const TRFader f = fader(std::nullopt);
    frame.tap(0, ImVec2(20, 10));
    draw(f);
    frame.tap(0, ImVec2(150, 10));
    draw(f);
    EXPECT_FLOAT_EQ(value, 0.75f);
}

TEST_F(FaderFixture, SlowSecondTapIsNoDoubleTap) {
    const TRFader f = fader(0.8f);
    frame.tap(0, ImVec2(20, 10));
    draw(f);
    // A full second between the taps is too long for a double tap, so the second one counts as a
    // plain touch and sets 0.75 despite the default.
    frame.advance(1.0);
    frame.tap(0, ImVec2(150, 10));
    draw(f);
    EXPECT_FLOAT_EQ(value, 0.75f);
}

// The cursor is put at the right edge of a 200-point window, which leaves the fader no width. It
// must then skip the write rather than divide by zero.
TEST_F(FaderFixture, ZeroWidthFaderWritesNothing) {
    const TRFader f = fader(0.8f);
    frame.press(0, ImVec2(0, 10));
    frame.frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(200, 0));  // no width left in the window
        f.place("f");
    });
    EXPECT_TRUE(writes.empty());
}

TEST(Toggle, TapAnywhereInRowFlipsOncePerTap) {
    HeadlessFrame frame(ImVec2(400, 100));
    bool on = false;
    const TRBlockToggle toggle{"MONITOR", &on, TRPalette::teal};
    auto draw = [&] { frame.frame([&] { toggle.place("t"); }); };
    frame.tap(0, ImVec2(10, 10));  // on the lamp
    draw();
    EXPECT_TRUE(on);
    // The lamp ends at 20, so 24 hits only the space before the caption. The row is one hit area,
    // with no dead strip between its parts.
    frame.tap(0, ImVec2(24, 10));  // in the gap between lamp and caption
    draw();
    EXPECT_FALSE(on);
    frame.tap(0, ImVec2(380, 10));  // right of the caption: outside the row
    draw();
    EXPECT_FALSE(on);

    bool bare = false;
    const TRBlockToggle lampOnly{"", &bare, TRPalette::teal};
    // Without a caption the gap is not part of the row either, so 25 misses although 24 worked on
    // the labelled toggle.
    frame.tap(0, ImVec2(25, 10));  // an empty label is just the 20-point lamp
    frame.frame([&] { lampOnly.place("bare"); });
    EXPECT_FALSE(bare);
}

TEST(Selector, LitFillIsInsetSquare) {
    const TRBlockSelector s{true, TRPalette::teal, 20, 2, 4};
    // An inset of 4 on each side of a 20-point block leaves 20 - 8 = 12, starting at 4, 4.
    EXPECT_EQ(s.fillRect(), (ui::Rect{4, 4, 12, 12}));
}

}  // namespace
}  // namespace tavrel
