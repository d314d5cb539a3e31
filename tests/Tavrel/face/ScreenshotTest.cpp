// The app's window under Xvfb shows the palette's background and the label font: the logo's ink
// is as wide as Micro5 sets it, not as DejaVu (the fallback) would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <stb_image.h>

#include "Tavrel/face/ContentView.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

bool near(const unsigned char* p, Color c, int tolerance) {
    return std::abs(p[0] - std::lround(c.r * 255)) <= tolerance &&
           std::abs(p[1] - std::lround(c.g * 255)) <= tolerance && std::abs(p[2] - std::lround(c.b * 255)) <= tolerance;
}

Image shoot(const fs::path& png) {
    const std::string cmd = std::string("TAVREL_BIN='") + TAVREL_APP_BIN + "' bash '" + TAVREL_SCREENSHOT_SCRIPT +
                            "' '" + png.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Image img;
    int channels = 0;
    unsigned char* data = stbi_load(png.c_str(), &img.w, &img.h, &channels, 3);
    if (!data) return img;
    img.rgb.assign(data, data + static_cast<std::size_t>(img.w) * img.h * 3);
    stbi_image_free(data);
    return img;
}

TEST(Screenshot, WindowShowsPaletteBackgroundAndLabelFont) {
    // What the logo would measure in each font.
    ui::HeadlessFrame headless(ImVec2(800, 600), true);
    ASSERT_FALSE(headless.fonts().isFallback(ui::FontFace::label))
        << "the brand fonts are not installed: run scripts/setup";
    const char* title = "TAVREL";
    const float size = ContentViewLayout::kLogoSize;
    const float brandWidth = ui::measureText({headless.fonts().face(ui::FontFace::label), size}, title).x;
    const float fallbackWidth = ui::measureText({headless.fonts().face(ui::FontFace::systemBold), size}, title).x;
    ASSERT_GT(std::fabs(brandWidth - fallbackWidth), 20.0f) << "the two fonts would not be told apart";

    const fs::path dir = fs::temp_directory_path() / ("tavrel-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Image img = shoot(dir / "window.png");
    ASSERT_EQ(img.w, 1024);
    ASSERT_EQ(img.h, 768);

    // The palette's background fills most of the window, corners included.
    std::size_t background = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) background += near(img.at(x, y), TRPalette::background, 2);
    EXPECT_GT(background, static_cast<std::size_t>(img.w) * img.h / 3);
    EXPECT_TRUE(near(img.at(img.w - 2, img.h - 2), TRPalette::background, 2));

    // The logo's ink: pink, shading to light pink at its top.
    const ui::Rect logo = ContentViewLayout::at(ImVec2(static_cast<float>(img.w), static_cast<float>(img.h))).logo;
    int left = img.w, right = -1;
    for (int y = static_cast<int>(logo.y); y < static_cast<int>(logo.y + logo.h) && y < img.h; ++y)
        for (int x = static_cast<int>(logo.x); x < static_cast<int>(logo.x + logo.w) && x < img.w; ++x)
            if (const unsigned char* p = img.at(x, y); p[0] > 200 && p[1] < 140 && p[2] > 100) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left) << "no logo drawn";
    const float ink = static_cast<float>(right - left + 1);
    EXPECT_NEAR((left + right) * 0.5f, logo.center().x, 6);
    EXPECT_LT(std::fabs(ink - brandWidth), std::fabs(ink - fallbackWidth))
        << "ink " << ink << ", Finlandica " << brandWidth << ", DejaVu " << fallbackWidth;
    EXPECT_NEAR(ink, brandWidth, brandWidth * 0.12f);
    std::cout << "title ink " << ink << ", Finlandica " << brandWidth << ", DejaVu " << fallbackWidth << "\n";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
