/*
 * Checks the cover-fit arithmetic by itself, then the view model that asks a provider for a
 * picture on each frame and counts the outcome. Several view models can add to one stats object,
 * and a dismantled one stops both drawing and counting.
 */
#include <gtest/gtest.h>

#include <array>

#include "Tavrel/video/BurnView.h"

namespace tavrel::video {
namespace {

TEST(CoverRect, ScalesToCoverAndCropsTheOverhangEvenly) {
    const auto tall = coverRect(252, 448, 1000, 1000);
    ASSERT_TRUE(tall);
    // The candidate scales are 3.968 for the width and 2.232 for the height; the larger one leaves
    // no gap.
    EXPECT_NEAR(tall->scale, 1000.0 / 252, 1e-9);  // ≈ 3.968: the width decides, the height overhangs
    EXPECT_DOUBLE_EQ(tall->u0, 0);
    EXPECT_DOUBLE_EQ(tall->u1, 1);
    EXPECT_NEAR(tall->v0, 0.21875, 1e-9);  // 1000 of about 1778 rows show, cut at top and bottom
    EXPECT_NEAR(tall->v1, 0.78125, 1e-9);

    const auto exact = coverRect(100, 200, 50, 100);
    ASSERT_TRUE(exact);
    EXPECT_DOUBLE_EQ(exact->scale, 0.5);
    EXPECT_DOUBLE_EQ(exact->u0, 0);
    EXPECT_DOUBLE_EQ(exact->v1, 1);

    // A zero or negative size, in the picture or the view, gives no result, so no scale is divided
    // by zero.
    for (auto sizes : {std::array{0.0, 448.0, 100.0, 100.0}, std::array{252.0, 448.0, 0.0, 100.0},
                       std::array{252.0, 448.0, 100.0, -1.0}})
        EXPECT_FALSE(coverRect(sizes[0], sizes[1], sizes[2], sizes[3]));
}

TEST(BurnView, CountsEachFrameByWhatItDrew) {
    BurnStats stats;
    EXPECT_EQ(stats.line(), "draws 0 painted 0 blank 0 nodrawable 0");
    BurnViewModel tape(stats), live(stats);

    EXPECT_FALSE(tape.frame(100, 100, true));  // no provider: transparent
    const auto picture = image::Image::filled(252, 448, {0, 0, 1, 1});
    live.setProvider([picture] { return picture; });
    const auto frame = live.frame(1000, 1000, true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->picture, picture);
    EXPECT_FALSE(live.frame(0, 1000, true));  // nothing to cover: neither painted nor blank
    EXPECT_FALSE(live.frame(1000, 1000, false));
    live.setProvider([] { return image::ImageRef(); });
    EXPECT_FALSE(live.frame(1000, 1000, true));

    // The zero-width frame adds to draws alone, which is why the other three counts sum to 4, not
    // 5.
    EXPECT_EQ(stats.line(), "draws 5 painted 1 blank 2 nodrawable 1");  // both views' frames
}

TEST(BurnView, ADismantledViewDrawsNoMoreAndLetsItsProviderGo) {
    BurnStats stats;
    BurnViewModel view(stats);
    auto tape = std::make_shared<int>(0);
    std::weak_ptr<int> watch = tape;
    view.setProvider([tape] { return image::Image::filled(2, 2, {1, 1, 1, 1}); });
    // From here the provider's capture is the only owner, so the weak pointer expires exactly when
    // the provider is released.
    tape.reset();
    ASSERT_TRUE(view.frame(10, 10, true));
    view.dismantle();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(view.frame(10, 10, true));
    view.setProvider([] { return image::Image::filled(2, 2, {1, 1, 1, 1}); });  // a late update
    // A provider set after dismantling must not revive the view.
    EXPECT_FALSE(view.frame(10, 10, true));
    EXPECT_EQ(stats.draws, 1);
}

}  // namespace
}  // namespace tavrel::video
