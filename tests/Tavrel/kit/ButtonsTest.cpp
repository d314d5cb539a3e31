/*
 * Checks the colours, hit areas and value writes of the tool button and the segmented control in a
 * headless window. Input is queued first and takes effect when the next frame places the control,
 * so a tap must come before the frame meant to receive it. Controls are rebuilt or placed again
 * per frame and keep their value outside, behind a pointer or a binding.
 */
#include <gtest/gtest.h>

#include "Tavrel/kit/TRSegmented.h"
#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

// A press overrides the other two flags: all four pressed rows give background on full teal.
// Otherwise an inactive button is dim on panel, and negative matters only when active, where it
// tints the label instead of filling the button.
TEST(ToolButtonStyle, ColourTable) {
    const Color t = TRPalette::teal;
    const struct {
        bool negative, active, pressed;
        ToolButtonColors expected;
    } cases[] = {
        {false, false, false, {TRPalette::dim, TRPalette::panel}},
        {false, false, true, {TRPalette::background, t}},
        {false, true, false, {TRPalette::background, t.opacity(0.85f)}},
        {false, true, true, {TRPalette::background, t}},
        {true, false, false, {TRPalette::dim, TRPalette::panel}},
        {true, false, true, {TRPalette::background, t}},
        {true, true, false, {t, TRPalette::panel}},
        {true, true, true, {TRPalette::background, t}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolButtonColors(c.negative, c.active, c.pressed, t), c.expected)
            << c.negative << c.active << c.pressed;
}

// The taps at 39 and 41 straddle the 40-point lower edge, so the count of 1 fixes the height even
// though there is no text to give the bar a size.
TEST(ToolButton, EmptyLabelIsStillA40PointTappableBar) {
    ui::HeadlessFrame frame(ImVec2(300, 200));
    int taps = 0;
    const TRToolButton b{"", false, TRPalette::pink, false, [&] { ++taps; }};
    frame.tap(0, ImVec2(150, 39));
    frame.frame([&] { b.place("b"); });
    frame.tap(0, ImVec2(150, 41));  // below the bar
    frame.frame([&] { b.place("b"); });
    EXPECT_EQ(taps, 1);
}

TEST(ToolButton, ReleaseOutsideDoesNotRunAction) {
    ui::HeadlessFrame frame(ImVec2(300, 200));
    int taps = 0;
    const TRToolButton b{"GO", true, TRPalette::pink, true, [&] { ++taps; }};
    frame.press(0, ImVec2(10, 10));
    frame.frame([&] { b.place("b"); });
    // The press began on the button, but the action waits for the release and runs only if that
    // also lands inside.
    frame.release(0, ImVec2(10, 120));
    frame.frame([&] { b.place("b"); });
    EXPECT_EQ(taps, 0);
}

// Lighting compares values, not positions, so two segments with the value 256 light together and a
// value that no segment has lights none.
TEST(Segmented, LitSegmentsFollowValueEquality) {
    int sel = 256;
    TRSegmented<int> seg{&sel, {{"128", 128}, {"256", 256}, {"again", 256}}, TRPalette::teal};
    EXPECT_EQ(seg.litSegments(), (std::vector<bool>{false, true, true}));
    // The control holds a pointer to sel, so it sees this change without being rebuilt.
    sel = 7;
    EXPECT_EQ(seg.litSegments(), (std::vector<bool>{false, false, false}));
}

TEST(Segmented, TapWritesValueAlsoWhenAlreadySelected) {
    ui::HeadlessFrame frame(ImVec2(304, 200));
    int sel = 128, writes = 0;
    TRSegmented<int> seg{ui::Binding<int>([&] { return sel; },
                                          [&](int v) {
                                              ++writes;
                                              sel = v;
                                          }),
                         {{"128", 128}, {"256", 256}},
                         TRPalette::teal};
    frame.tap(0, ImVec2(200, 10));  // second segment: 154..304
    frame.frame([&] { seg.place("s"); });
    EXPECT_EQ(sel, 256);
    // The segment is already selected, yet the setter runs again. A caller that does costly work
    // in its setter has to compare the values itself.
    frame.tap(0, ImVec2(200, 10));
    frame.frame([&] { seg.place("s"); });
    EXPECT_EQ(writes, 2);
    // In 304 points, two segments and a 4-point gap leave 150 each: 0 to 150 and 154 to 304. A tap
    // at 152 belongs to neither.
    frame.tap(0, ImVec2(152, 10));  // in the 4-point gap
    frame.frame([&] { seg.place("s"); });
    EXPECT_EQ(writes, 2);

    // With no segments there is no width to share out and nothing to hit; placing the control must
    // still work and leave sel alone.
    TRSegmented<int> empty{&sel, {}, TRPalette::teal};
    frame.tap(0, ImVec2(10, 10));
    frame.frame([&] { empty.place("e"); });
    EXPECT_EQ(sel, 256);
}

}  // namespace
}  // namespace tavrel
