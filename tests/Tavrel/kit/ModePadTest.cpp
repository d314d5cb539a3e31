#include <gtest/gtest.h>

#include "Tavrel/kit/TRModePad.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

TEST(ModePad, CurrentModeIsSelectionClampedIntoTheList) {
    const struct {
        int selection;
        std::size_t count;
        std::optional<std::size_t> expected;
    } cases[] = {
        {5, 3, 2},
        {-2, 3, 0},
        {1, 3, 1},
        {0, 1, 0},
        {0, 0, std::nullopt},  // an empty list has no element 0 to show
        {3, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(currentModeIndex(c.selection, c.count), c.expected) << c.selection;
}

TEST(ModePad, TouchMapsToPositionWithYUp) {
    const struct {
        ImVec2 touch;
        float x, y;
    } cases[] = {
        {{0, 0}, 0, 1},     {{300, 100}, 1, 0}, {{150, 50}, 0.5f, 0.5f},
        {{-20, 400}, 0, 0}, {{900, -9}, 1, 1},  // outside the pad: clamped edges
    };
    for (const auto& c : cases) {
        const auto p = padValueAt(c.touch, 300, 100);
        ASSERT_TRUE(p);
        EXPECT_FLOAT_EQ(p->x, c.x) << c.touch.x << ',' << c.touch.y;
        EXPECT_FLOAT_EQ(p->y, c.y) << c.touch.x << ',' << c.touch.y;
    }
    EXPECT_FALSE(padValueAt({10, 10}, 0, 100));
    EXPECT_FALSE(padValueAt({10, 10}, 300, 0));
}

TEST(ModePad, PuckSitsOnCentreCrossAtHalfHalf) {
    const ImVec2 p = puckCenter(0.5f, 0.5f, 300, 100);
    EXPECT_FLOAT_EQ(p.x, 150);
    EXPECT_FLOAT_EQ(p.y, 50);
    const ImVec2 corner = puckCenter(2.0f, -1.0f, 300, 100);  // stored values outside draw clamped
    EXPECT_FLOAT_EQ(corner.x, 300);
    EXPECT_FLOAT_EQ(corner.y, 100);
}

struct PadFixture : ::testing::Test {
    ui::HeadlessFrame frame{ImVec2(300, 400)};
    float x[3] = {0.1f, 0.2f, 0.3f}, y[3] = {0.1f, 0.2f, 0.3f};
    int selection = 5;
    TRModePad pad() {
        std::vector<TRPadMode> modes;
        for (int i = 0; i < 3; ++i)
            modes.push_back({"M" + std::to_string(i), "X", "Y", &x[i], &y[i], TRPalette::teal, {}, {}, {}, {}});
        return TRModePad{modes, &selection, 100};
    }
    void draw(const TRModePad& p) {
        frame.frame([&] { p.place("pad"); });
    }
    // The pad starts below the 28-point mode row and a 1-point gap.
    static ImVec2 onPad(float px, float py) { return ImVec2(px, 29 + py); }
};

TEST_F(PadFixture, SelectionBeyondListEditsLastModeOnly) {
    const TRModePad p = pad();
    frame.press(0, onPad(0, 0));
    draw(p);
    EXPECT_FLOAT_EQ(x[2], 0);
    EXPECT_FLOAT_EQ(y[2], 1);
    EXPECT_FLOAT_EQ(x[0], 0.1f);  // other modes keep their values
    EXPECT_EQ(selection, 5);      // not rewritten
}

TEST_F(PadFixture, ModeButtonWritesItsIndex) {
    const TRModePad p = pad();
    frame.tap(0, ImVec2(10, 10));
    draw(p);
    EXPECT_EQ(selection, 0);
}

TEST_F(PadFixture, DoubleTapCentresAfterDrag) {
    const TRModePad p = pad();
    frame.tap(0, onPad(290, 90));
    draw(p);
    frame.tap(0, onPad(290, 90));
    draw(p);
    EXPECT_FLOAT_EQ(x[2], 0.5f);
    EXPECT_FLOAT_EQ(y[2], 0.5f);
}

TEST_F(PadFixture, EmptyModeListDrawsAndWritesNothing) {
    int sel = 0;
    const TRModePad empty{{}, &sel, 100};
    frame.press(0, onPad(10, 10));
    draw(empty);
    EXPECT_EQ(sel, 0);
}

}  // namespace
}  // namespace tavrel
