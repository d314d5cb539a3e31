// The emblem's geometry, headless: turning, culling, dithering and the frame's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Tavrel/guide/TRDiamond.h"

namespace tavrel {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(Diamond, AngleWrapsEveryPeriodAndBobFollowsItsSine) {
    const struct {
        double t, period, angle;
    } cases[] = {
        {0, 3.2, 0}, {3.2, 3.2, 0}, {32, 3.2, 0}, {1.6, 3.2, kPi}, {4.8, 3.2, kPi}, {0.8, 3.2, kPi / 2},
    };
    for (const auto& c : cases) {
        const double a = TRDiamond::angleAt(c.t, c.period);
        // A whole period may land a hair under 2π: the same pose.
        EXPECT_NEAR(std::remainder(a - c.angle, 2 * kPi), 0, 1e-9) << c.t;
        EXPECT_GE(a, 0);
        EXPECT_LT(a, 2 * kPi);
    }
    EXPECT_NEAR(TRDiamond::bobAt(0.55), 1, 1e-12);
    EXPECT_NEAR(TRDiamond::bobAt(2.2), 0, 1e-12);
}

TEST(Diamond, TurningByHalfAPeriodMirrorsTheGem) {
    const TRDiamond::V g0 = TRDiamond::vertices()[0];
    const TRDiamond::V a = TRDiamond::turn(g0, 0), b = TRDiamond::turn(g0, kPi);
    EXPECT_NEAR(a.x, 0.66, 1e-12);
    EXPECT_NEAR(b.x, -0.66, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);  // a girdle vertex on the x axis is not tilted by the turn
}

TEST(Diamond, OnlyFacesTowardTheViewerAreDrawnFarthestFirst) {
    // Edge-on: a triangle in the plane z = 0.2, centred off-axis, normal along ±y.
    const TRDiamond::Face edgeOn = TRDiamond::face({0, 1, 0.2}, {1, 1, 0.3}, {0, 1, 0.4});
    EXPECT_DOUBLE_EQ(edgeOn.normal.z, 0);
    EXPECT_FALSE(TRDiamond::facesViewer(edgeOn));
    // Wound either way, a face's normal points away from the centre.
    const TRDiamond::Face front = TRDiamond::face({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
    const TRDiamond::Face frontReversed = TRDiamond::face({0, 0, 1}, {0, 1, 1}, {1, 0, 1});
    EXPECT_GT(front.normal.z, 0);
    EXPECT_DOUBLE_EQ(front.normal.z, frontReversed.normal.z);
    EXPECT_LT(TRDiamond::face({0, 0, -1}, {1, 0, -1}, {0, 1, -1}).normal.z, 0);

    for (double angle : {0.0, TRDiamond::kStillAngle, 2.0}) {
        const auto faces = TRDiamond::visibleFaces(angle);
        EXPECT_GT(faces.size(), 0u);
        EXPECT_LT(faces.size(), 12u);
        for (std::size_t i = 0; i < faces.size(); ++i) {
            EXPECT_GT(faces[i].normal.z, 0);
            if (i) {
                EXPECT_LE(faces[i - 1].depth, faces[i].depth);
            }
        }
    }
}

TEST(Diamond, ToneBandsAndDither) {
    const auto& bayer = TRDiamond::bayer();
    EXPECT_DOUBLE_EQ(bayer[0], 0.5 / 16);
    EXPECT_DOUBLE_EQ(bayer[15], 5.5 / 16);
    // A 4 × 4 block of cells: frac 0.5 takes the thresholds 0.03125 … 0.46875, 8 of 16.
    EXPECT_EQ(TRDiamond::ditherCells(0, 0, 4, 4, 1, 0.5).size(), 8u);
    EXPECT_EQ(TRDiamond::ditherCells(0, 0, 4, 4, 1, 0.0).size(), 0u);
    EXPECT_EQ(TRDiamond::ditherCells(0, 0, 4, 4, 1, 1.0).size(), 16u);
    EXPECT_EQ(TRDiamond::ditherCells(-4, -4, 4, 4, 1, 0.5).size(), 32u);  // negative cells wrap the matrix

    // Facing the light: top band, as bright as it gets short of the next.
    const TRDiamond::Tone lit = TRDiamond::tone(TRDiamond::light());
    EXPECT_EQ(lit.band, 2);
    EXPECT_NEAR(lit.frac, 0.997, 1e-9);
    const TRDiamond::Tone dark = TRDiamond::tone({0.42054, -0.74763, -0.51400});
    EXPECT_EQ(dark.band, 0);
    EXPECT_NEAR(dark.frac, 0.3, 1e-9);
}

TEST(Diamond, TallFrameLayout) {
    const TRDiamond::Frame still(34, 48, 0);
    EXPECT_DOUBLE_EQ(still.s, 34);
    EXPECT_NEAR(still.cy, 24 - 2.04, 1e-12);
    EXPECT_NEAR(TRDiamond::Frame(34, 48, 1).cy, 24 - 2.04 + 1.7, 1e-12);
    EXPECT_NEAR(still.s / 24, 1.4167, 1e-4);  // the dither cell
    for (double angle : {0.0, TRDiamond::kStillAngle}) {
        const TRDiamond::V up = TRDiamond::project(TRDiamond::turn(TRDiamond::vertices()[6], angle), still);
        const TRDiamond::V down = TRDiamond::project(TRDiamond::turn(TRDiamond::vertices()[7], angle), still);
        EXPECT_LT(up.y, still.cy);
        EXPECT_GT(down.y, still.cy);
        EXPECT_GT(std::hypot(down.x - still.cx, down.y - still.cy), std::hypot(up.x - still.cx, up.y - still.cy));
    }
}

TEST(Diamond, RendersTheSameStillFrameTwiceWithGemAndGlow) {
    const image::Rgba pink{1, 0, 0.502, 1};
    const auto a = TRDiamond::render(34, 48, 2, pink, true, TRDiamond::kStillAngle, 0);
    const auto b = TRDiamond::render(34, 48, 2, pink, true, TRDiamond::kStillAngle, 0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width(), 68);
    ASSERT_EQ(a->height(), 96);
    int opaque = 0, faint = 0;
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x) {
            EXPECT_EQ(a->pixel(x, y), b->pixel(x, y));
            const auto p = a->pixel(x, y);
            opaque += p.a == 255;
            faint += p.a > 0 && p.a < 80;
        }
    EXPECT_GT(opaque, 400);  // the gem
    EXPECT_GT(faint, 100);   // glow and shadow
    EXPECT_EQ(a->pixel(0, 0).a, 0);
    // Every face is the tint darkened or lightened: red leads, never green or blue.
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x) {
            const auto p = a->pixel(x, y);
            EXPECT_TRUE(p.a < 255 || (p.r >= p.g && p.r >= p.b)) << x << "," << y;
        }
}

}  // namespace
}  // namespace tavrel
