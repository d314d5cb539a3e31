/*
 * Checks the image library through its public calls: geometry, blending, scaling, false colour,
 * pooled surfaces, PNG files and text. Most drawing tests build small solid pictures, draw them on
 * a Canvas and compare single pixels with values worked out by hand. A Canvas is the writable
 * stage; finishing it consumes it and yields an ImageRef, a shared handle to the finished picture.
 * Tolerances of one level absorb rounding between fractions and bytes, while exact comparisons are
 * used where no rounding is expected.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/image/Image.h"
#include "platform/image/Text.h"

namespace tavrel::image {
namespace {

// Premultiplied bytes of an opaque straight colour.
Pixel opaque(int r, int g, int b) {
    // Pixel is filled in the order blue, green, red, alpha. At alpha 255 the premultiplied and
    // straight values are equal, so no scaling is needed.
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 255};
}

ImageRef solid(int w, int h, int r, int g, int b) { return Image::filled(w, h, {r / 255.0, g / 255.0, b / 255.0, 1}); }

// The optional is opened unchecked, so the caller must pass a canvas that was really made.
// Finishing moves out of it.
ImageRef finish(std::optional<Canvas> canvas) { return std::move(*canvas).finish(); }

// Returns a writable copy, so the source picture stays unchanged and can be the backdrop for
// several cases.
Canvas canvasOf(const ImageRef& image) {
    auto c = Canvas::make(image->width(), image->height());
    c->copy(*image);
    return std::move(*c);
}

// Unit rectangles count y from the bottom and pixel rectangles from the top, so the top row is (1
// - y - h) × height. For y 0.75 and h 0.25 at height 8 that is row 0.
TEST(ImageGeometry, UnitRectsBecomeTopDownPixels) {
    const struct {
        UnitRect unit;
        PixelRect pixels;
    } cases[] = {
        {{0, 0, 0.5, 0.5}, {0, 4, 4, 4}},      // bottom-left quarter
        {{0.5, 0.5, 0.5, 0.5}, {4, 0, 4, 4}},  // top-right quarter
        {{0, 0, 1, 1}, {0, 0, 8, 8}},
        {{0.25, 0.75, 0.25, 0.25}, {2, 0, 2, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(toPixels(c.unit, 8, 8), c.pixels) << c.unit.x << "," << c.unit.y;
    // A picture that isn't square shows up swapped axes: x scales by 10 and y by 4, giving a width
    // of 5 and a top row of 2.
    EXPECT_EQ(toPixels({0, 0, 0.5, 0.5}, 10, 4), (PixelRect{0, 2, 5, 2}));
}

TEST(ImageBlend, OperatorsPerChannel) {
    const ImageRef below = solid(2, 2, 200, 40, 100);
    const ImageRef above = solid(2, 2, 50, 90, 100);
    const struct {
        BlendOp op;
        Pixel expected;
    } cases[] = {
        {BlendOp::sourceOver, opaque(50, 90, 100)},    {BlendOp::lighten, opaque(200, 90, 100)},
        {BlendOp::darken, opaque(50, 40, 100)},        {BlendOp::difference, opaque(150, 50, 0)},
        {BlendOp::plusLighter, opaque(250, 130, 200)},
    };
    // Each operator starts from a fresh copy of the backdrop. In the red channel, 200 under 50
    // gives a difference of 150 and a sum of 250, just short of clipping.
    for (const auto& c : cases) {
        Canvas canvas = canvasOf(below);
        canvas.draw(*above, {}, c.op);
        const Pixel p = canvas.pixel(1, 1);
        EXPECT_NEAR(p.r, c.expected.r, 1) << static_cast<int>(c.op);
        EXPECT_NEAR(p.g, c.expected.g, 1) << static_cast<int>(c.op);
        EXPECT_NEAR(p.b, c.expected.b, 1) << static_cast<int>(c.op);
        EXPECT_EQ(p.a, 255);
    }
}

TEST(ImageBlend, MixIsALerpTowardTheImage) {
    const ImageRef red = solid(2, 2, 255, 0, 0), blue = solid(2, 2, 0, 0, 255);
    // Amounts outside 0 to 1 are clamped: 2.0 acts as 1 and -1.0 as 0. At 0.25 red is 255 × 0.75 =
    // 191.25 and blue 63.75, hence 191 and 64.
    for (const auto& [amount, r, b] : std::vector<std::tuple<double, int, int>>{
             {0.0, 255, 0}, {0.25, 191, 64}, {0.5, 128, 128}, {1.0, 0, 255}, {2.0, 0, 255}, {-1.0, 255, 0}}) {
        Canvas canvas = canvasOf(red);
        canvas.mix(*blue, amount);
        const Pixel p = canvas.pixel(0, 0);
        EXPECT_NEAR(p.r, r, 1) << amount;
        EXPECT_NEAR(p.b, b, 1) << amount;
        EXPECT_EQ(p.a, 255) << amount;
    }
}

TEST(ImageDraw, ScaleTranslateAndCropStayInsideTheirRectangles) {
    // A 2×2 white picture doubled to 4×4 at (2, 2), cropped to x < 5: only 3 × 4 pixels change.
    Canvas canvas = *Canvas::make(8, 8);
    // The transform is scale, then x and y offset. The crop is in canvas pixels, not picture
    // pixels.
    canvas.draw(*solid(2, 2, 255, 255, 255), {2, 2, 2}, BlendOp::sourceOver, 1, PixelRect{0, 0, 5, 8});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 6;
            EXPECT_EQ(canvas.pixel(x, y), inside ? opaque(255, 255, 255) : Pixel{}) << x << "," << y;
        }
}

TEST(ImageDraw, UpscaledEdgesHoldTheirColour) {
    // Edge pixels are held, not faded into transparency, when a picture is scaled.
    Canvas canvas = *Canvas::make(9, 9);
    // At scale 3 the centre of output pixel 0 falls at 0.5 / 3 - 0.5 = -0.33 in the source,
    // outside the first pixel centre, so the corners show how the edge is handled.
    canvas.draw(*solid(3, 3, 0, 200, 0), {3, 0, 0});
    EXPECT_EQ(canvas.pixel(0, 0), opaque(0, 200, 0));
    EXPECT_EQ(canvas.pixel(8, 8), opaque(0, 200, 0));
}

// The fast tripling on a noisy picture, with translucent pixels and widths whose rows end
// between the vector steps: exactly the bilinear samples about pixel centres with the edges held
// (worked out here in doubles), and within cairo's own rounding of its scale of 3 (pixman
// weighs neighbours in 128ths, 42 and 85 where the thirds are 42.7 and 85.3).
TEST(ImageTriple, IsTheExactBilinearScaleOfThree) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{1, 1}, std::pair{33, 4}}) {
        SCOPED_TRACE(std::to_string(w) + "×" + std::to_string(h));
        std::vector<std::uint8_t> bytes(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            // i steps by 4 bytes, so every third pixel gets a random alpha and the others are
            // opaque.
            const auto a = static_cast<std::uint8_t>(i % 12 == 0 ? rng() % 256 : 255);
            // A premultiplied channel can't exceed its alpha; the modulus a + 1 allows 0 up to a
            // itself.
            for (int c = 0; c < 3; ++c) bytes[i + c] = static_cast<std::uint8_t>(rng() % (a + 1));  // premultiplied
            bytes[i + 3] = a;
        }
        const ImageRef src = Image::fromBGRA(w, h, w * 4, bytes.data());
        Canvas cairo = *Canvas::make(3 * w, 3 * h);
        cairo.draw(*src, {3, 0, 0}, BlendOp::source);
        const int stride = 3 * w * 4 + 8;  // rows wider than the picture keep their tails
        // The filler byte marks memory that tripleInto must not touch; the last loop looks for it
        // in the 8 spare bytes of each row.
        std::vector<std::uint8_t> out(static_cast<size_t>(stride) * 3 * h, 0xAB);
        ASSERT_TRUE(tripleInto(*src, out.data(), stride));

        // Clamping the coordinates holds the edges: column -1 reads column 0, and column w reads w
        // - 1.
        auto at = [&](int x, int y, int c) {
            return double(bytes[(static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4 + c]);
        };
        int offExact = 0, offCairo = 0;
        for (int y = 0; y < 3 * h; ++y)
            for (int x = 0; x < 3 * w; ++x) {
                // Maps the output pixel's centre back to the source: x = 0, 1, 2 give -1/3, 0 and
                // 1/3.
                const double sx = (x + 0.5) / 3 - 0.5, sy = (y + 0.5) / 3 - 0.5;
                // floor, not a plain cast: -1/3 must become -1 with a fraction of 2/3. A cast
                // would give 0 and a negative weight.
                const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;
                const Pixel p = cairo.pixel(x, y);
                // Puts cairo's pixel in the byte order of the buffers, so that c means the same
                // channel in all three.
                const std::uint8_t cairoBytes[] = {p.b, p.g, p.r, p.a};
                for (int c = 0; c < 4; ++c) {
                    const double v = (1 - fy) * ((1 - fx) * at(x0, y0, c) + fx * at(x0 + 1, y0, c)) +
                                     fy * ((1 - fx) * at(x0, y0 + 1, c) + fx * at(x0 + 1, y0 + 1, c));
                    const int got = out[static_cast<size_t>(y) * stride + 4 * x + c];
                    // Only the worst error is kept, so a failure gives one number instead of a
                    // message for every byte.
                    offExact = std::max(offExact, std::abs(static_cast<int>(std::lround(v)) - got));
                    offCairo = std::max(offCairo, std::abs(int(cairoBytes[c]) - got));
                }
            }
        EXPECT_EQ(offExact, 0);
        // Taking 42/128 for a third is off by about 0.005, up to 1.3 levels on each axis, so two
        // axes and rounding fit within 4.
        EXPECT_LE(offCairo, 4);
        for (int y = 0; y < 3 * h; ++y)
            for (int b = 3 * w * 4; b < stride; ++b) ASSERT_EQ(out[static_cast<size_t>(y) * stride + b], 0xAB);
    }
    std::vector<std::uint8_t> small(8 * 3 * 3);
    // Two pixels tripled need 6 × 4 = 24 bytes a row, so a stride of 8 must be refused.
    EXPECT_FALSE(tripleInto(*solid(2, 1, 1, 2, 3), small.data(), 8)) << "rows narrower than 3 × width";
}

TEST(ImageFalseColor, LuminancePicksBetweenTheTwoColours) {
    const Rgba dark{0, 0, 0.2, 1}, light{1, 0.8, 0, 1};
    const struct {
        ImageRef src;
        Pixel expected;
    } cases[] = {
        {solid(1, 1, 0, 0, 0), opaque(0, 0, 51)},
        {solid(1, 1, 255, 255, 255), opaque(255, 204, 0)},
        {solid(1, 1, 0, 255, 0), opaque(182, 146, 15)},  // luminance 0.7154
        {Image::filled(1, 1, kTransparent), Pixel{}},
    };
    for (const auto& c : cases) {
        const ImageRef out = falseColor(*c.src, dark, light);
        const Pixel p = out->pixel(0, 0);
        EXPECT_NEAR(p.r, c.expected.r, 1);
        EXPECT_NEAR(p.g, c.expected.g, 1);
        EXPECT_NEAR(p.b, c.expected.b, 1);
        EXPECT_EQ(p.a, c.expected.a);
    }
    // A half-transparent pixel keeps its opacity, premultiplied.
    const Pixel half = falseColor(*Image::filled(1, 1, {1, 1, 1, 0.5}), dark, light)->pixel(0, 0);
    // White maps to the light colour, whose red is 1, so the premultiplied red equals the alpha:
    // 0.5 × 255, about 128.
    EXPECT_NEAR(half.a, 128, 1);
    EXPECT_NEAR(half.r, 128, 1);
}

// The pool keeps at most two returned surfaces. A surface comes back only when its last ImageRef
// is reset, so the order of the resets below decides which ones are kept.
TEST(ImagePool, SurfacesComeBackWhenTheLastHolderLetsGo) {
    SurfacePool pool(4, 4, 2);
    ImageRef a = finish(pool.acquire());
    ImageRef b = finish(pool.acquire());
    ImageRef c = finish(pool.acquire());
    // The address identifies the surface after b is reset; it is only compared, never read
    // through.
    const std::uint8_t* bBytes = b->data();
    EXPECT_EQ(pool.freeCount(), 0u);
    ImageRef held = a;
    a.reset();
    EXPECT_EQ(pool.freeCount(), 0u) << "still held";
    held.reset();
    EXPECT_EQ(pool.freeCount(), 1u);
    b.reset();
    c.reset();
    EXPECT_EQ(pool.freeCount(), 2u) << "bounded: the third surface is freed";
    // a came back first and b second, and c found the pool full, so b is on top.
    const ImageRef reused = finish(pool.acquire());
    EXPECT_EQ(pool.freeCount(), 1u);
    EXPECT_EQ(reused->data(), bBytes) << "the last surface returned is taken first";
}

TEST(ImagePool, ImagesOutliveTheirPool) {
    ImageRef kept;
    {
        SurfacePool pool(4, 4, 2);
        auto canvas = pool.acquire();
        canvas->clear({1, 0, 0, 1});
        // The image leaves the block while the pool is destroyed at its end, so the pixels must
        // not depend on the pool being alive.
        kept = std::move(*canvas).finish();
    }
    EXPECT_EQ(kept->pixel(3, 3), opaque(255, 0, 0));
    kept.reset();  // freed, not returned to a pool that is gone (ASan watches)
}

TEST(ImageMake, RejectsSizesThatCannotExist) {
    EXPECT_FALSE(Canvas::make(0, 4));
    EXPECT_FALSE(Canvas::make(4, -1));
    const std::uint8_t bytes[8] = {};
    // Two pixels need 8 bytes a row; the same bytes with a stride of 8 are accepted below.
    EXPECT_FALSE(Image::fromBGRA(2, 1, 4, bytes)) << "stride shorter than a row";
    const ImageRef ok = Image::fromBGRA(2, 1, 8, bytes);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->width(), 2);
}

TEST(ImagePNG, WritesAFileThatReadsBack) {
    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("tavrel-image-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const ImageRef img = solid(3, 2, 10, 20, 30);
    EXPECT_EQ(img->writePNG(dir / "a.png"), "");
    std::ifstream in(dir / "a.png", std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    // A PNG file starts with one non-text byte, so the letters are at positions 1 to 3.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    // writePNG returns an empty string on success and a message on failure; here the parent folder
    // doesn't exist.
    const std::string failure = img->writePNG(dir / "missing-folder" / "b.png");
    EXPECT_NE(failure.find("cannot write"), std::string::npos) << failure;
    std::filesystem::remove_all(dir);
}

TEST(ImageText, BrandFontsDrawOrReportWhyNot) {
    const auto missing = Font::load(BrandFont::micro5, "/nonexistent-font-root");
    EXPECT_FALSE(missing.font);
    EXPECT_EQ(missing.error,
              "Micro5-Regular not found at "
              "/nonexistent-font-root/node_modules/@fontsource/micro-5/files/micro-5-latin-400-normal.woff");

    const auto loaded = Font::load(BrandFont::finlandica400);
    // Without the fonts the rest can't run, so the test is skipped with the loader's reason.
    if (!loaded.font) GTEST_SKIP() << "brand fonts not installed: " << loaded.error;
    Canvas canvas = *Canvas::make(64, 24);
    canvas.drawText(*loaded.font, 18, 2, 18, {1, 1, 1, 1}, "Tavrel");
    int lit = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 64; ++x) lit += canvas.pixel(x, y).a > 0;
    // A loose lower bound shows that glyphs were drawn without fixing their exact shapes.
    EXPECT_GT(lit, 20);
    EXPECT_GT(loaded.font->measure(18, "Tavrel"), loaded.font->measure(18, "T"));
}

TEST(ImageText, AFileThatIsNoFontIsAnError) {
    const auto path = std::filesystem::temp_directory_path() / ("tavrel-notafont-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // font is loaded.
    std::ofstream(path) << "hello";
    const auto loaded = Font::load(path);
    EXPECT_FALSE(loaded.font);
    // rfind from position 0 tests for a prefix, so the library's own reason may follow the path.
    EXPECT_EQ(loaded.error.rfind("cannot load font " + path.string(), 0), 0u) << loaded.error;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tavrel::image
