#include "platform/media/TripledYUV.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Image.h"

using namespace tavrel;

namespace {

struct Box {
    int left, top, width, height;
};

// Colour blocks with hard edges, a diagonal of single red pixels and ramps: every weight and
// every edge sample shows.
std::vector<uint8_t> sharpPicture(int width, int height) {
    std::vector<uint8_t> bytes(4 * static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = bytes.data() + 4 * (y * width + x);
            const int block = (x / 3 + y / 2) % 4;
            p[0] = block == 0 ? 255 : block == 2 ? 30 : 0;
            p[1] = block == 1 ? 255 : static_cast<uint8_t>(x * 11);
            p[2] = block == 3 || (x + y) % 7 == 0 ? 255 : static_cast<uint8_t>(y * 13);
            p[3] = 255;
        }
    return bytes;
}

// Premultiplied strokes at 72 % white and a faint dark shadow, inside `box` only.
std::vector<uint8_t> overlayPicture(int width, int height, const Box& box) {
    std::vector<uint8_t> bytes(4 * static_cast<size_t>(width) * height, 0);
    for (int y = box.top; y < box.top + box.height; ++y)
        for (int x = box.left; x < box.left + box.width; ++x) {
            uint8_t* p = bytes.data() + 4 * (y * width + x);
            if ((x / 2 + y / 3) % 3 == 0)
                p[0] = p[1] = p[2] = p[3] = 184;
            else if ((x + y) % 4 != 0)
                p[3] = 36;
        }
    return bytes;
}

}  // namespace

// Each plane matches, within one level, libyuv's I420 of the picture tripled in BGRA with the
// overlay drawn over it: the path it replaces. Widths whose rows are no whole number of vector
// steps, odd box edges (chroma blocks the box cuts) and a box at the corner, as the watermark is.
TEST(TripledYUV, MatchesTheBGRATriplingConvertedWithinOneLevel) {
    struct Case {
        int width, height;
        std::optional<Box> box;
    };
    const Case cases[] = {
        {64, 48, std::nullopt},
        {22, 10, std::nullopt},
        {64, 48, Box{101, 110, 70, 25}},
        {22, 10, Box{3, 5, 63, 25}},
    };
    for (const Case& c : cases) {
        const int W = 3 * c.width, H = 3 * c.height;
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.box ? " with an overlay" : ""));
        const std::vector<uint8_t> small = sharpPicture(c.width, c.height);
        std::vector<uint8_t> big(4 * static_cast<size_t>(W) * H);
        ASSERT_TRUE(image::tripleInto(*image::Image::fromBGRA(c.width, c.height, 4 * c.width, small.data()), big.data(),
                                      4 * W));
        media::TripledYUV tripled;
        if (c.box) {
            const std::vector<uint8_t> overlay = overlayPicture(W, H, *c.box);
            auto canvas = image::Canvas::wrap(big.data(), W, H, 4 * W);
            ASSERT_TRUE(canvas);
            canvas->draw(
                *image::Image::fromBGRA(W, H, 4 * W, overlay.data()), {}, image::BlendOp::sourceOver, 1,
                image::PixelRect{double(c.box->left), double(c.box->top), double(c.box->width), double(c.box->height)});
            tripled.setOverlay(overlay.data(), 4 * W, c.box->left, c.box->top, c.box->width, c.box->height);
        }
        const int sizes[3] = {W * H, W * H / 4, W * H / 4};
        const int strides[3] = {W, W / 2, W / 2};
        std::vector<uint8_t> expected[3], got[3];
        for (int p = 0; p < 3; ++p) expected[p].resize(sizes[p]), got[p].assign(sizes[p], 0);
        ASSERT_EQ(libyuv::ARGBToI420(big.data(), 4 * W, expected[0].data(), W, expected[1].data(), W / 2,
                                     expected[2].data(), W / 2, W, H),
                  0);
        uint8_t* planes[3] = {got[0].data(), got[1].data(), got[2].data()};
        ASSERT_TRUE(tripled.convert(small.data(), c.width, c.height, 4 * c.width, planes, strides));
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < sizes[p]; ++i)
                ASSERT_LE(std::abs(expected[p][i] - got[p][i]), 1)
                    << "plane " << p << " at " << i % strides[p] << ", " << i / strides[p];
    }
}
