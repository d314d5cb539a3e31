#include <gtest/gtest.h>

#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"

namespace tavrel::ui {
namespace {

TEST(Presenters, SheetTakesTouchesAndDismissesOnScrimTap) {
    HeadlessFrame frame(ImVec2(800, 600));
    bool presented = true;
    int behind = 0, inside = 0, dismissed = 0;
    const TRToolButton under{"UNDER", false, TRPalette::teal, false, [&] { ++behind; }};
    const TRToolButton card{"CARD", false, TRPalette::teal, false, [&] { ++inside; }};
    auto draw = [&] {
        frame.frame([&] {
            under.place("under");  // y 0..40, covered by the dimmed area above the card
            sheet(
                "s", &presented, [&] { card.place("card"); }, [&] { ++dismissed; });
        });
    };
    draw();
    const float cardTop = 600 - 600 * 0.92f;
    frame.tap(0, ImVec2(400, cardTop + 20));
    draw();
    EXPECT_EQ(inside, 1);
    frame.tap(0, ImVec2(400, 20));
    draw();
    EXPECT_EQ(behind, 0);
    EXPECT_FALSE(presented);
    EXPECT_EQ(dismissed, 1);
}

// A sheet over a sheet, each with a button at the same place (as their "Done"): the top one takes
// the tap, though the one below draws its button first.
TEST(Presenters, ASheetOverASheetTakesTheTapForItself) {
    HeadlessFrame frame(ImVec2(800, 600));
    bool outerShown = true, innerShown = true;
    int outer = 0, inner = 0;
    const TRToolButton outerButton{"DONE", false, TRPalette::teal, false, [&] { ++outer; }};
    const TRToolButton innerButton{"DONE", false, TRPalette::teal, false, [&] { ++inner; }};
    auto draw = [&] {
        frame.frame([&] {
            sheet("outer", &outerShown, [&] {
                outerButton.place("done");
                sheet("inner", &innerShown, [&] { innerButton.place("done"); });
            });
        });
    };
    draw();
    draw();
    const float cardTop = 600 - 600 * 0.92f;
    frame.tap(0, ImVec2(400, cardTop + 20));
    draw();
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 0);
    EXPECT_TRUE(outerShown);
}

TEST(Presenters, AlertButtonRunsItsActionAndCloses) {
    HeadlessFrame frame(ImVec2(800, 600));
    bool presented = true;
    std::string chosen;
    auto draw = [&] {
        frame.frame([&] {
            alert("a", &presented, "Delete take?", "",
                  {{"Cancel", AlertButton::Role::cancel, [&] { chosen = "cancel"; }},
                   {"Delete", AlertButton::Role::destructive, [&] { chosen = "delete"; }}});
        });
    };
    draw();
    frame.tap(0, ImVec2(10, 10));  // outside: an alert stays
    draw();
    EXPECT_TRUE(presented);
    // The card is 300 wide and centred; its buttons are the bottom 44 points, Delete on the right.
    ImVec2 deletePos(400 + 75, 0);
    const float titleH = ImGui::GetFontSize();
    const float h = 16 + titleH + 8 + 16 + 44;
    deletePos.y = (600 - h) / 2 + h - 22;
    frame.tap(0, deletePos);
    draw();
    EXPECT_EQ(chosen, "delete");
    EXPECT_FALSE(presented);
}

// A sheet with a detent stands that high at the foot of the display, never above the large card.
TEST(Presenters, SheetCardTakesItsDetentsHeight) {
    const struct {
        ImVec2 display;
        SheetDetent detent;
        Rect card;
    } cases[] = {
        {{1024, 768}, {}, {192, 768 - 768 * 0.92f, 640, 768 * 0.92f}},
        {{1024, 768}, {360}, {192, 408, 640, 360}},
        {{500, 300}, {360}, {0, 300 - 300 * 0.92f, 500, 300 * 0.92f}},  // lower than the detent
    };
    for (const auto& c : cases) EXPECT_EQ(sheetCard(c.display, c.detent), c.card) << c.detent.height;

    // Above a 360-point card lies the dimmed area, where a large card would take the tap.
    HeadlessFrame frame(ImVec2(800, 600));
    bool presented = true;
    int inside = 0;
    const TRToolButton card{"CARD", false, TRPalette::teal, false, [&] { ++inside; }};
    const auto draw = [&] {
        frame.frame([&] {
            sheet(
                "s", &presented, [&] { card.place("card"); }, {}, SheetDetent{360});
        });
    };
    draw();
    frame.tap(0, ImVec2(400, 240 + 20));
    draw();
    EXPECT_EQ(inside, 1);
    frame.tap(0, ImVec2(400, 240 - 20));
    draw();
    EXPECT_FALSE(presented);
}

TEST(Presenters, PopoverPlacementStaysOnScreen) {
    const ImVec2 display(400, 300);
    EXPECT_EQ(popoverPlacement({100, 20, 20, 20}, {320, 260}, display), (Rect{0, 40, 320, 260}));
    EXPECT_EQ(popoverPlacement({100, 270, 20, 20}, {320, 260}, display), (Rect{0, 10, 320, 260}));
    EXPECT_EQ(popoverPlacement({0, 0, 10, 10}, {500, 400}, display), (Rect{0, 0, 400, 300}));
}

}  // namespace
}  // namespace tavrel::ui
