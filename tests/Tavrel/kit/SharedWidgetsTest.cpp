// The widgets every sheet shares, driven headless: their decisions are pure functions, and the
// placed widgets are tapped through a headless frame.
#include <gtest/gtest.h>

#include "Tavrel/kit/TRListRow.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRStatusViews.h"
#include "Tavrel/kit/TRTextField.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

using ui::HeadlessFrame;

TEST(NavigationBar, ButtonsAtTheEdgesAndTitleClearOfThem) {
    const NavigationBarLayout l = navigationBarLayout(400, 50, 40);
    EXPECT_EQ(l.cancel, (ui::Rect{0, 0, 82, 44}));
    EXPECT_EQ(l.done, (ui::Rect{328, 0, 72, 44}));
    EXPECT_EQ(l.title, (ui::Rect{82, 0, 236, 44}));  // centred: as clear of Done as of Cancel
    const NavigationBarLayout none = navigationBarLayout(400, 0, 10);
    EXPECT_EQ(none.cancel.w, 0);
    EXPECT_EQ(none.done.w, 44);  // a finger's width at least
}

TEST(NavigationBar, TapsReportTheirButton) {
    HeadlessFrame frame(ImVec2(400, 300));
    const TRNavigationBar bar{"FX Slot 1", "Cancel", "Done"};
    TRNavigationBar::Action got = TRNavigationBar::Action::none;
    auto draw = [&] { frame.frame([&] { got = bar.place("nav"); }); };
    const std::pair<ImVec2, TRNavigationBar::Action> cases[] = {
        {ImVec2(10, 22), TRNavigationBar::Action::cancel},
        {ImVec2(395, 22), TRNavigationBar::Action::done},
        {ImVec2(200, 22), TRNavigationBar::Action::none},
    };
    for (const auto& [pos, expected] : cases) {
        frame.tap(0, pos);
        draw();
        EXPECT_EQ(got, expected) << pos.x;
    }
}

// One named sequence per line: the drags and taps on a 300-point row, and what they leave.
TEST(ListRow, SwipeSequences) {
    const ui::Rect row{0, 0, 300, 44};
    struct Step {
        enum { press, move, release, cancel } kind;
        float x;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool mouseHovering;
        float offset;
        bool tapped, triggered;
    } cases[] = {
        {"short drag snaps back",
         {{Step::press, 200}, {Step::move, 170}, {Step::release, 170}},
         false,
         0,
         false,
         false},
        {"drag past half the button opens it",
         {{Step::press, 200}, {Step::move, 140}, {Step::release, 140}},
         false,
         -kSwipeButtonWidth,
         false,
         false},
        {"full swipe runs the action",
         {{Step::press, 290}, {Step::move, 50}, {Step::release, 50}},
         false,
         0,
         false,
         true},
        {"drag right stays closed",
         {{Step::press, 100}, {Step::move, 250}, {Step::release, 250}},
         false,
         0,
         false,
         false},
        {"tap runs the row", {{Step::press, 100}, {Step::release, 100}}, false, 0, true, false},
        {"cancel mid-drag restores",
         {{Step::press, 200}, {Step::move, 100}, {Step::cancel, 0}},
         false,
         0,
         false,
         false},
        {"hovered handle click reveals",
         {{Step::press, 290}, {Step::release, 290}},
         true,
         -kSwipeButtonWidth,
         false,
         false},
        {"handle without a mouse is the row", {{Step::press, 290}, {Step::release, 290}}, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwipeState state;
        SwipeOutcome last;
        ui::DragTap g;
        float pressX = 0;
        for (const Step& s : c.steps) {
            ui::DragTap frame;
            switch (s.kind) {
                case Step::press:
                    pressX = s.x;
                    frame.pressed = true;
                    frame.changes = {ImVec2(s.x, 20)};
                    break;
                case Step::move:
                    frame.pressed = true;
                    frame.changes = {ImVec2(s.x, 20)};
                    break;
                case Step::release:
                    frame.released = true;
                    frame.tapped = std::abs(s.x - pressX) < ui::kTapSlop;
                    break;
                case Step::cancel: frame.cancelled = true; break;
            }
            frame.pressPos = ImVec2(pressX, 20);
            last = swipeBehavior(state, frame, row, true, c.mouseHovering);
        }
        EXPECT_FLOAT_EQ(state.offset, c.offset);
        EXPECT_EQ(last.tapped, c.tapped);
        EXPECT_EQ(last.triggered, c.triggered);
    }
}

TEST(ListRow, OpenButtonRunsTheActionAndADisabledRowTakesNoTouch) {
    HeadlessFrame frame(ImVec2(300, 200));
    int deleted = 0, opened = 0;
    bool disabled = false;
    auto draw = [&] {
        frame.frame([&] {
            TRListRow{.disabled = disabled,
                      .swipe = SwipeAction{"Delete", true, [&] { ++deleted; }},
                      .action = [&] { ++opened; }}
                .place("take", [](const ui::Rect&) {});
        });
    };
    frame.press(0, ImVec2(250, 20));
    draw();
    frame.move(0, ImVec2(150, 20));
    draw();
    frame.release(0, ImVec2(150, 20));
    draw();
    frame.tap(0, ImVec2(280, 20));  // on the revealed button
    draw();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(opened, 0);
    disabled = true;
    frame.tap(0, ImVec2(100, 20));
    draw();
    EXPECT_EQ(opened, 0);
    disabled = false;
    frame.tap(0, ImVec2(100, 20));
    draw();
    EXPECT_EQ(opened, 1);
}

TEST(StatusViews, DashesAndSpinnerSteps) {
    using Segs = std::vector<std::pair<float, float>>;
    EXPECT_EQ(dashSegments(30, 6, 6), (Segs{{0, 6}, {12, 18}, {24, 30}}));
    EXPECT_EQ(dashSegments(20, 6, 6), (Segs{{0, 6}, {12, 18}}));
    EXPECT_EQ(dashSegments(4, 6, 6), (Segs{{0, 4}}));
    EXPECT_TRUE(dashSegments(0, 6, 6).empty());
    EXPECT_TRUE(dashSegments(10, 0, 6).empty());
    EXPECT_EQ(spinnerLeadingSpoke(0.0), 0);
    EXPECT_EQ(spinnerLeadingSpoke(0.13), 1);
    EXPECT_EQ(spinnerLeadingSpoke(1.0), 0);
    EXPECT_EQ(spinnerLeadingSpoke(-0.01), 7);
}

TEST(StatusViews, SpinnerKeepsFramesComingAndTheTileTaps) {
    HeadlessFrame frame(ImVec2(300, 200));
    int added = 0;
    frame.frame([&] { TRSpinner{}.place(); });
    EXPECT_TRUE(frame.ui().takeRedrawRequest());
    frame.frame([&] {});
    EXPECT_FALSE(frame.ui().takeRedrawRequest());
    frame.tap(0, ImVec2(150, 26));
    frame.frame([&] { TRAddTile{.action = [&] { ++added; }}.place("add"); });
    EXPECT_EQ(added, 1);
}

TEST(ErrorInset, TakesNoRoomWithoutAMessageAndShrinksTheContentWithOne) {
    HeadlessFrame frame(ImVec2(300, 200));
    EXPECT_EQ(errorInsetHeight(std::nullopt, 300), 0);
    float plain = 0, withError = 0, inset = 0;
    frame.frame([&] { withErrorInset("e", std::nullopt, [&] { plain = ImGui::GetContentRegionAvail().y; }); });
    frame.frame([&] {
        inset = errorInsetHeight(std::string("Instantiate failed: unknown"), ImGui::GetContentRegionAvail().x);
        withErrorInset("e", std::string("Instantiate failed: unknown"),
                       [&] { withError = ImGui::GetContentRegionAvail().y; });
    });
    EXPECT_NEAR(plain - withError, inset, 1.0f);
    EXPECT_GT(plain - withError, 16);
}

TEST(ScrollView, ANewVersionStartsItsContentAfresh) {
    HeadlessFrame frame(ImVec2(300, 200));
    long long version = 0;
    int appeared = 0, disappeared = 0;
    auto draw = [&] {
        frame.frame([&] {
            beginScrollView("cards", version);
            ui::viewLifetime(
                "card", [&] { ++appeared; }, [&] { ++disappeared; });
            frame.ui().viewFlag(ImGui::GetID("collapsed")) = true;
            endScrollView();
        });
    };
    draw();
    draw();
    EXPECT_EQ(appeared, 1);
    version = 1LL << 33;  // only the high half changes
    draw();
    EXPECT_EQ(appeared, 2);
    EXPECT_EQ(disappeared, 1);
}

TEST(TextField, CapitalisesEveryCharacterWhenAsked) {
    const std::pair<unsigned int, unsigned int> cases[] = {
        {'a', 'A'}, {'Z', 'Z'}, {'1', '1'}, {0xE9, 0xC9} /* é É */, {0xDF, 0xDF} /* ß stays */, {' ', ' '}};
    for (const auto& [in, out] : cases) EXPECT_EQ(capitalised(in), out) << in;
    HeadlessFrame frame(ImVec2(300, 200));
    std::string name = "loop";
    frame.frame([&] { TRTextField{.text = &name, .placeholder = "NAME", .allCapitals = true}.place("name"); });
    EXPECT_EQ(name, "loop");  // drawing alone edits nothing
}

}  // namespace
}  // namespace tavrel
