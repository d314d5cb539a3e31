// Sheets, popovers and views that live while they are drawn: each dismiss or disappear runs once,
// however the sheet or view goes away, and minimising ends nothing.
#include <gtest/gtest.h>

#include <optional>

#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/WindowState.h"

namespace tavrel::ui {
namespace {

const ImVec2 kDisplay(800, 600);
const Rect kCard = sheetCard(kDisplay);
const ImVec2 kDone(kCard.x + 60, kCard.y + 20);  // the card's own Done button, 40 high at its top
const ImVec2 kScrim(400, 10);                    // the dimmed area above the card

// A screen that shows a sheet while its item is set; the sheet has a Done button, and a load it
// started can succeed and close it.
struct SheetScreen {
    std::optional<int> item = 3;
    bool parentShown = true;
    bool loadSucceeded = false;
    int dismissed = 0;

    void draw() {
        if (!parentShown) return;
        sheet<int>(
            "picker", &item,
            [this](int&) {
                TRToolButton{"DONE", false, TRPalette::teal, false, [this] { item.reset(); }}.place("done");
                if (loadSucceeded) item.reset();
            },
            [this] { ++dismissed; });
    }
};

struct CloseWay {
    const char* name;
    void (*close)(HeadlessFrame&, SheetScreen&);
    bool framesAfter = true;  // the window goes on drawing
};

const CloseWay kCloseWays[] = {
    {"its own Done button", [](HeadlessFrame& f, SheetScreen&) { f.tap(0, kDone); }},
    {"a success that closes it", [](HeadlessFrame&, SheetScreen& s) { s.loadSucceeded = true; }},
    {"the item cleared between frames", [](HeadlessFrame&, SheetScreen& s) { s.item.reset(); }},
    {"a tap on the scrim", [](HeadlessFrame& f, SheetScreen&) { f.tap(0, kScrim); }},
    {"Escape", [](HeadlessFrame& f, SheetScreen&) { f.pressKey(ImGuiKey_Escape); }},
    {"its parent closing", [](HeadlessFrame&, SheetScreen& s) { s.parentShown = false; }},
    {"the app quitting", [](HeadlessFrame& f, SheetScreen&) { f.ui().close(); }, false},
};

TEST(Sheet, EveryWayOfClosingRunsDismissExactlyOnce) {
    for (const CloseWay& way : kCloseWays) {
        SCOPED_TRACE(way.name);
        HeadlessFrame frame(kDisplay);
        SheetScreen screen;
        for (int i = 0; i < 3; ++i) frame.frame([&] { screen.draw(); });
        EXPECT_EQ(screen.dismissed, 0) << "dismissed while still shown";
        way.close(frame, screen);
        for (int i = 0; way.framesAfter && i < 4; ++i) frame.frame([&] { screen.draw(); });
        EXPECT_EQ(screen.dismissed, 1);
        if (way.framesAfter) {
            EXPECT_FALSE(screen.item && screen.parentShown) << "still shown";
        }
        frame.ui().close();  // quitting afterwards dismisses nothing twice
        EXPECT_EQ(screen.dismissed, 1);
    }
}

TEST(Sheet, ShownAgainIsDismissedAgain) {
    HeadlessFrame frame(kDisplay);
    bool shown = true;
    int dismissed = 0;
    auto draw = [&] {
        frame.frame([&] {
            sheet(
                "s", &shown, [] {}, [&] { ++dismissed; });
        });
    };
    draw();
    shown = false;
    draw();
    shown = true;
    draw();
    draw();
    frame.tap(0, kScrim);
    draw();
    EXPECT_EQ(dismissed, 2);
}

TEST(Sheet, EscapeClosesOnlyTheTopmost) {
    HeadlessFrame frame(kDisplay);
    bool outer = true, inner = true;
    int outerDismissed = 0, innerDismissed = 0;
    auto draw = [&] {
        frame.frame([&] {
            sheet(
                "outer", &outer,
                [&] {
                    sheet(
                        "inner", &inner, [] {}, [&] { ++innerDismissed; });
                },
                [&] { ++outerDismissed; });
        });
    };
    draw();
    frame.pressKey(ImGuiKey_Escape);
    draw();
    EXPECT_FALSE(inner);
    EXPECT_TRUE(outer);
    EXPECT_EQ(innerDismissed, 1);
    EXPECT_EQ(outerDismissed, 0);
    // Closing the outer sheet with the inner one shown dismisses both, inner first.
    inner = true;
    draw();
    frame.ui().close();
    EXPECT_EQ(innerDismissed, 2);
    EXPECT_EQ(outerDismissed, 1);
}

TEST(Popover, ClosedByItsOwnFlagRunsDismissOnce) {
    HeadlessFrame frame(kDisplay);
    bool shown = true;
    int dismissed = 0;
    auto draw = [&] {
        frame.frame([&] {
            popover(
                "p", &shown, Rect{10, 10, 20, 20}, ImVec2(200, 100), [] {}, [&] { ++dismissed; });
        });
    };
    draw();
    shown = false;
    draw();
    draw();
    EXPECT_EQ(dismissed, 1);
}

// Views appear once per appearance; minimising and restoring the window draws no frame for them
// to miss, so nothing appears or disappears again.
TEST(ViewLifetime, AppearAndDisappearOncePerAppearanceAndNoneOnMinimise) {
    HeadlessFrame frame(kDisplay);
    WindowState window;
    bool detailShown = true;
    int appeared = 0, disappeared = 0;
    auto draw = [&] {
        if (!window.draws()) return;
        frame.frame([&] {
            if (detailShown)
                viewLifetime(
                    "detail", [&] { ++appeared; }, [&] { ++disappeared; });
        });
        window.drew();
    };
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_EQ(appeared, 1);

    window.apply(WindowEvent::minimized);
    for (int i = 0; i < 3; ++i) draw();
    window.apply(WindowEvent::restored);
    window.apply(WindowEvent::focusGained);
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_EQ(appeared, 1);
    EXPECT_EQ(disappeared, 0);

    detailShown = false;
    draw();
    draw();
    EXPECT_EQ(disappeared, 1);
    detailShown = true;
    draw();
    EXPECT_EQ(appeared, 2);
    frame.ui().close();  // the window closes
    EXPECT_EQ(disappeared, 2);
}

TEST(ViewLifetime, ARebuiltScopeIsANewAppearance) {
    HeadlessFrame frame(kDisplay);
    int version = 0, appeared = 0, disappeared = 0;
    auto draw = [&] {
        frame.frame([&] {
            ImGui::PushID(version);
            viewLifetime(
                "card", [&] { ++appeared; }, [&] { ++disappeared; });
            ImGui::PopID();
        });
    };
    draw();
    draw();
    ++version;
    draw();
    EXPECT_EQ(appeared, 2);
    EXPECT_EQ(disappeared, 1);
}

}  // namespace
}  // namespace tavrel::ui
