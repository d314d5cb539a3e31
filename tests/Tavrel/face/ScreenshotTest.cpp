// The app's window under Xvfb: the palette's background and the label font (the logo's ink is as
// wide as Micro5 sets it, not as DejaVu, the fallback, would); and what a first launch shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "Screenshots.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::near;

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
    const testing::Picture img = testing::shoot(dir / "window.png", dir);
    ASSERT_EQ(img.w, 1024);
    ASSERT_EQ(img.h, 768);

    // The palette's background fills most of the window, corners included.
    std::size_t background = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) background += near(img.at(x, y), TRPalette::background, 2);
    EXPECT_GT(background, static_cast<std::size_t>(img.w) * img.h / 5);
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

TEST(Screenshot, AFirstLaunchShowsMonitorAndQuantOnAndThePromptAndStoresNoVideoMode) {
    const fs::path dir = fs::temp_directory_path() / ("tavrel-first-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const testing::Picture img = testing::shoot(dir / "first.png", dir);
    ASSERT_EQ(img.w, 1024);
    const ContentViewLayout layout = ContentViewLayout::at(ImVec2(1024, 768));
    const int below = static_cast<int>(layout.record.y + layout.record.h);
    EXPECT_TRUE(testing::litLamp(img, below, TRPalette::accent)) << "MONITOR is off";
    EXPECT_TRUE(testing::litLamp(img, below, TRPalette::text)) << "QUANT is off";

    // The prompt's letters, dim grey, across the middle of the strip.
    int prompt = 0;
    const ImVec2 c = layout.strip.center();
    for (int y = static_cast<int>(c.y) - 8; y <= static_cast<int>(c.y) + 8; ++y)
        for (int x = static_cast<int>(c.x) - 70; x <= static_cast<int>(c.x) + 70; ++x)
            prompt += near(img.at(x, y), TRPalette::dim, 3);
    EXPECT_GT(prompt, 40) << "no \"PRESS ● TO START\"";

    // Defaults are read, never written back.
    const std::string stored = testing::readAll(dir / "config/app.quorvane.tavrel/defaults.json");
    EXPECT_EQ(stored.find("tavrel.videoMode"), std::string::npos) << stored;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
