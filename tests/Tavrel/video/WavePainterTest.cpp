/*
 * Paints small waves and checks the result by single pixels or by all its bytes. paint draws on a
 * canvas of its own and bytesOf packs the picture, so two pictures can be compared with a plain
 * ==. heatWith lights one bin, and several tests then state their rule as "the same picture as a
 * simpler input gives". The last test sets the overload that writes straight into pixel rows
 * beside the Canvas one, with a tolerance instead of equality.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/WavePainter.h"

namespace tavrel::video {
namespace {

using Wave = std::vector<std::pair<float, float>>;

// A row's stride may be longer than its pixels, so only width × 4 bytes of each row are taken. The
// result is tightly packed, which the later index (y * w + x) * 4 relies on.
std::vector<std::uint8_t> bytesOf(const image::ImageRef& img) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < img->height(); ++y)
        out.insert(out.end(), img->data() + y * img->stride(), img->data() + y * img->stride() + img->width() * 4);
    return out;
}

image::ImageRef paint(const Wave& wave, const ScrubHeat& heat, bool highlight, int w = 40, int h = 20,
                      image::Rgba background = image::kTransparent) {
    auto canvas = *image::Canvas::make(w, h);
    canvas.clear(background);
    WavePainter::draw(canvas, wave, heat, highlight, {0, 0, double(w), double(h)});
    return std::move(canvas).finish();
}

// A heat of `n` bins with `hot` at `bin`, phase and drag as a fresh update leaves them.
ScrubHeat heatWith(int n, int bin, float hot) {
    ScrubHeat heat;
    heat.update(n, false, true, ScrubHeat::Instant{}, 0);
    // Set after update, which sizes the arrays to n bins; bin must be below n.
    heat.heat[bin] = hot;
    return heat;
}

// Hue is a fraction of the full turn: 0.4833 × 360 = 174° is teal, 0.0753 × 360 = 27° is orange.
TEST(WavePainter, ColourTriplesOfThePalette) {
    EXPECT_NEAR(WavePainter::leftColorHSB().hue, 0.4833, 1e-4);
    EXPECT_NEAR(WavePainter::leftColorHSB().saturation, 0.7692, 1e-4);
    EXPECT_NEAR(WavePainter::leftColorHSB().brightness, 0.78, 1e-6);
    EXPECT_NEAR(WavePainter::rightColorHSB().hue, 0.0753, 1e-4);
    EXPECT_NEAR(WavePainter::rightColorHSB().saturation, 0.7684, 1e-4);
    EXPECT_NEAR(WavePainter::rightColorHSB().brightness, 0.95, 1e-6);
}

TEST(WavePainter, EmptyWaveTouchesNothing) {
    const image::Rgba grey{0.3, 0.3, 0.3, 1};
    const ScrubHeat heat = heatWith(4, 1, 1);
    EXPECT_EQ(bytesOf(paint({}, heat, true, 40, 20, grey)), bytesOf(image::Image::filled(40, 20, grey)));
}

TEST(WavePainter, SilentWaveDrawsOnlyHighlightColumns) {
    const Wave silent(10, {0.0f, 0.0f});
    const ScrubHeat heat = heatWith(10, 3, 0.5f);
    const auto img = paint(silent, heat, true);
    // Pitch 4: bin 3's column is x 12…15 (3 wide); white at 0.14 × 0.5, added.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const image::Pixel p = img->pixel(x, y);
            if (x >= 12 && x < 15) {
                // 0.14 × 0.5 × 255 = 17.85, so alpha is about 18. Colours are stored multiplied by
                // alpha, which is why white has red equal to alpha here and not 255.
                EXPECT_NEAR(p.a, 18, 1) << x << "," << y;
                EXPECT_EQ(p.r, p.a);
            } else {
                EXPECT_EQ(p, image::Pixel{}) << x << "," << y;
            }
        }
    EXPECT_EQ(bytesOf(paint(silent, heat, false)), bytesOf(paint({}, heat, false))) << "no highlight: nothing";
}

TEST(WavePainter, SpikesRiseTealAndHangOrange) {
    const Wave wave{{0.0f, 0.0f}, {0.8f, 0.8f}, {0.0f, 0.0f}};
    const auto img = paint(wave, ScrubHeat{}, false, 30, 40);
    // Three bins on 30 pixels take 10 each, so x 15 is the middle of the spike and x 2 lies in the
    // silent first bin. The centre line is at y 20, with one sample 8 rows above it and one 8
    // below.
    const image::Pixel above = img->pixel(15, 12), below = img->pixel(15, 28);
    EXPECT_GT(above.g, above.r) << "teal above the centre line";
    EXPECT_GT(below.r, below.b) << "orange below";
    EXPECT_EQ(img->pixel(2, 12), image::Pixel{}) << "silent bins draw nothing";
}

TEST(WavePainter, HeatOfAnotherLengthIsIgnored) {
    const Wave wave(10, {0.5f, 0.3f});
    ScrubHeat none;
    // All pictures in this test use the same time, so a difference can only come from the heat
    // arrays.
    none.time = 2.5;
    const auto plain = bytesOf(paint(wave, none, true));

    // Each array alone at the wrong length: the painter indexes all three, so all must match.
    for (int which = 0; which < 3; ++which) {
        ScrubHeat heat = heatWith(10, 4, 1.0f);
        heat.time = 2.5;
        std::vector<float>& shortened = which == 0 ? heat.heat : which == 1 ? heat.phase : heat.drag;
        shortened.resize(9);
        shortened.shrink_to_fit();  // ASan sees a read past the end
        EXPECT_EQ(bytesOf(paint(wave, heat, true)), plain) << "array " << which;
    }
    ScrubHeat matching = heatWith(10, 4, 1.0f);
    matching.time = 2.5;
    EXPECT_NE(bytesOf(paint(wave, matching, true)), plain) << "a matching heat lights bin 4";
}

TEST(WavePainter, PeaksThatAreNotFiniteCountAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Wave clean{{0.4f, 0.2f}, {0.0f, 0.0f}, {0.7f, 0.6f}, {0.0f, 0.3f}};
    Wave dirty = clean;
    // Bin 1 is silent in the clean wave and bin 3 has 0 as its first peak, so NaN and both
    // infinities must paint as 0 to match.
    dirty[1] = {nan, inf};
    dirty[3].first = -inf;
    Wave expected = clean;
    expected[3].first = 0;
    const ScrubHeat heat = heatWith(4, 2, 0.7f);
    EXPECT_EQ(bytesOf(paint(dirty, heat, true)), bytesOf(paint(expected, heat, true)));

    ScrubHeat nanHeat = heatWith(4, 2, 0.7f);
    nanHeat.phase[2] = nan;
    nanHeat.time = std::numeric_limits<double>::quiet_NaN();
    const auto img = paint(clean, nanHeat, true);  // draws, and nothing blows up
    EXPECT_EQ(img->width(), 40);
}

// The frame path (straight into pixel rows) against the Canvas path it stands in for: the same
// picture to the eye, and nothing outside the clip touched.
TEST(WavePainter, PixelRowsMatchTheCanvasPicture) {
    const int w = 160, h = 90;
    Wave wave;
    for (int i = 0; i < 24; ++i) wave.emplace_back(0.05f + 0.04f * float(i % 7), 0.03f + 0.05f * float((i * 5) % 6));
    wave[9] = {0.9f, 0.2f};  // a transient
    ScrubHeat heat = heatWith(24, 11, 0.8f);
    heat.drag[11] = 0.5f;
    heat.phase[11] = 1.1f;
    heat.time = 3.7;
    const image::Rgba ground{0.1, 0.12, 0.15, 1};
    const image::PixelRect rect{8, 10.4, 144, 69.2};

    auto canvas = *image::Canvas::make(w, h);
    canvas.clear(ground);
    canvas.pushClip(rect);
    WavePainter::draw(canvas, wave, heat, true, rect);
    canvas.popClip();
    const auto expected = bytesOf(std::move(canvas).finish());

    auto rows = bytesOf(image::Image::filled(w, h, ground));
    const auto before = rows;
    WavePainter::draw({rows.data(), w, h, w * 4}, wave, heat, true, rect, rect);

    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int d = std::abs(int(rows[i]) - int(expected[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    EXPECT_NE(rows, before) << "it drew";
    // Single bytes may be off by up to 24 of 255. The mean keeps such bytes rare: 160 × 90 × 4 =
    // 57600 bytes allow a total difference below 11520.
    EXPECT_LE(worst, 24) << "only edge pixels differ, and by little";
    EXPECT_LT(sum / double(rows.size()), 0.2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The clip runs from y 10.4 to 79.6, so the partly covered rows 10 and 79 may change
            // as well; in x it falls on whole pixels, 8 to 152.
            if (x >= 8 && x < 152 && y >= 10 && y < 80) continue;
            ASSERT_EQ(std::memcmp(&rows[(y * w + x) * 4], &before[(y * w + x) * 4], 4), 0) << x << "," << y;
        }

    // A clip of nothing, or no pixels at all, draws nothing.
    auto untouched = before;
    WavePainter::draw({untouched.data(), w, h, w * 4}, wave, heat, true, rect, {0, 0, 0, 0});
    EXPECT_EQ(untouched, before);
    WavePainter::draw({nullptr, w, h, w * 4}, wave, heat, true, rect, rect);
}

}  // namespace
}  // namespace tavrel::video
