/*
 * Drives a choice list, a section header with its popover, and a titled pane through headless
 * frames. Taps are queued before a frame and handled while it draws, and results are read
 * afterwards from the bound value, the popover's state or the cursor position. The header's
 * popover state is looked up by the same id the header was placed with, so the two must match.
 */
#include <gtest/gtest.h>

#include "Tavrel/kit/TRChoiceList.h"
#include "Tavrel/kit/TRPane.h"
#include "Tavrel/kit/TRSectionHeader.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

TEST(ChoiceList, LampsAndTaps) {
    ui::HeadlessFrame frame(ImVec2(300, 300));
    std::string sel = "none";
    int writes = 0;
    const TRChoiceList list{ui::Binding<std::string>([&] { return sel; },
                                                     [&](std::string v) {
                                                         ++writes;
                                                         sel = std::move(v);
                                                     }),
                            {{"Built-in mic", "mic"}, {"Line in", "line"}},
                            TRPalette::teal};
    // "none" matches no row, so no lamp is lit; the list does not fall back to its first row.
    EXPECT_EQ(list.lamps(), (std::vector<bool>{false, false}));
    // The second row spans 26 to 46, so y 30 is inside it. The far x shows that a row takes taps
    // across its width, not just on its text.
    frame.tap(0, ImVec2(250, 30));  // second row (rows 20 high, 6 apart), right of its caption
    frame.frame([&] { list.place("c"); });
    EXPECT_EQ(sel, "line");
    EXPECT_EQ(list.lamps(), (std::vector<bool>{false, true}));
    frame.tap(0, ImVec2(5, 30));  // the chosen row again: same value written again
    frame.frame([&] { list.place("c"); });
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(sel, "line");
}

TEST(SectionHeader, InfoButtonOpensPopoverOnlyDismissalClosesIt) {
    ui::HeadlessFrame frame(ImVec2(400, 400));
    const TRSectionHeader header{"Buffer Size", ""};  // empty info: the button is still there
    EXPECT_EQ(header.accessibilityLabel(), "About Buffer Size");
    ImVec2 button;
    bool showing = false;
    auto draw = [&] {
        frame.frame([&] {
            header.place("h");
            // GetItemRectMin() reports the last item submitted, so it has to come straight after
            // place(). At this point showing still holds the previous frame's answer.
            if (!showing) button = ImGui::GetItemRectMin();
            showing = sectionHeaderShowing("h");
        });
    };
    // The first frame only finds out where the button is; the taps below are measured from that
    // corner.
    draw();
    EXPECT_FALSE(showing);
    frame.tap(0, ImVec2(button.x + 10, button.y + 10));
    draw();
    EXPECT_TRUE(showing);
    // A tap inside the popover must not count as dismissal, or it would close as soon as its text
    // was touched.
    frame.tap(0, ImVec2(button.x + 10, button.y + 60));  // on the popover's text
    draw();
    EXPECT_TRUE(showing);
    frame.tap(0, ImVec2(390, 390));  // outside the popover
    draw();
    EXPECT_FALSE(showing);
}

TEST(Pane, EmptyTitleStillDrawsTitleLineAboveContent) {
    ui::HeadlessFrame frame(ImVec2(300, 300));
    ImVec2 contentAt;
    frame.frame([&] { TRPane{""}.place("p", [&] { contentAt = ImGui::GetCursorScreenPos(); }); });
    EXPECT_FLOAT_EQ(contentAt.x, 10);
    // The x check shows an inset of 10. Content starting below 18 rather than at that inset means
    // the empty title still takes up height.
    EXPECT_GT(contentAt.y, 10 + 8);
}

}  // namespace
}  // namespace tavrel
