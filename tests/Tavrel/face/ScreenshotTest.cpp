// The app's window under Xvfb shows the palette's background and the brand font: the title's
// ink is as wide as Finlandica sets it, not as DejaVu (the fallback) would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "Tavrel/face/PlaceholderFaceScreen.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::near;
using testing::Picture;

Picture shoot(const fs::path& png) {
    const std::string cmd = std::string("TAVREL_BIN='") + TAVREL_APP_BIN + "' bash '" + TAVREL_SCREENSHOT_SCRIPT +
                            "' '" + png.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return Picture::load(png);
}

TEST(Screenshot, WindowShowsPaletteBackgroundAndBrandFont) {
    // What the title would measure in each font.
    ui::HeadlessFrame headless(ImVec2(800, 600), true);
    ASSERT_FALSE(headless.fonts().isFallback(ui::FontFace::brand700))
        << "the brand fonts are not installed: run scripts/setup";
    const char* title = PlaceholderFaceLayout::kTitle;
    const float size = PlaceholderFaceLayout::kTitleSize;
    const float brandWidth = ui::measureText({headless.fonts().face(ui::FontFace::brand700), size}, title).x;
    const float fallbackWidth = ui::measureText({headless.fonts().face(ui::FontFace::systemBold), size}, title).x;
    ASSERT_GT(std::fabs(brandWidth - fallbackWidth), 20.0f) << "the two fonts would not be told apart";

    const testing::WindowTestRoot root;  // the app keeps its files in here
    const Picture img = shoot(root.path() / "window.png");
    ASSERT_EQ(img.w, 1024);
    ASSERT_EQ(img.h, 768);

    // The palette's background fills most of the window, corners included.
    std::size_t background = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) background += near(img.at(x, y), TRPalette::background, 2);
    EXPECT_GT(background, static_cast<std::size_t>(img.w) * img.h / 3);
    EXPECT_TRUE(near(img.at(img.w - 2, img.h - 2), TRPalette::background, 2));

    // The title's ink, in this app's accent colour.
    int left = img.w, right = -1;
    const int top = static_cast<int>(PlaceholderFaceLayout::kTitleY), bottom = top + static_cast<int>(size * 1.4f);
    for (int y = top; y < bottom && y < img.h; ++y)
        for (int x = 0; x < 400 && x < img.w; ++x)
            if (near(img.at(x, y), TRPalette::accentTavrel, 40)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left) << "no title drawn";
    const float ink = static_cast<float>(right - left + 1);
    EXPECT_NEAR(left, PlaceholderFaceLayout::kTitleX, 8);
    EXPECT_LT(std::fabs(ink - brandWidth), std::fabs(ink - fallbackWidth))
        << "ink " << ink << ", Finlandica " << brandWidth << ", DejaVu " << fallbackWidth;
    EXPECT_NEAR(ink, brandWidth, brandWidth * 0.12f);
    std::cout << "title ink " << ink << ", Finlandica " << brandWidth << ", DejaVu " << fallbackWidth << "\n";
}

}  // namespace
}  // namespace tavrel
