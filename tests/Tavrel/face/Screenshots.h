#pragma once
// Screenshots of the app under its own Xvfb through scripts/screenshot, read back as RGB, and what
// the face tests look for in them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb_image.h>

#include "BuildTree.h"
#include "Tavrel/kit/TRPalette.h"

namespace tavrel::testing {

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

inline bool near(const unsigned char* p, Color c, int tolerance) {
    return std::abs(p[0] - std::lround(c.r * 255)) <= tolerance &&
           std::abs(p[1] - std::lround(c.g * 255)) <= tolerance && std::abs(p[2] - std::lround(c.b * 255)) <= tolerance;
}

inline Picture load(const std::filesystem::path& png) {
    Picture img;
    int channels = 0;
    unsigned char* data = stbi_load(png.c_str(), &img.w, &img.h, &channels, 3);
    if (!data) return img;
    img.rgb.assign(data, data + static_cast<std::size_t>(img.w) * img.h * 3);
    stbi_image_free(data);
    return img;
}

// The app's window after `settle` seconds on screen, its settings and data under `home` (a fresh
// folder is a first launch).
inline Picture shoot(const std::filesystem::path& png, const std::filesystem::path& home, double settle = 0) {
    const std::string cmd = "XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
                            (home / "data").string() + "' TAVREL_BIN='" + inBuildTree(TAVREL_APP_BIN) + "' bash '" +
                            inBuildTree(TAVREL_SCREENSHOT_SCRIPT) + "' '" + png.string() + "' " +
                            std::to_string(settle);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return load(png);
}

// Whether a lit block toggle of `tint` shows anywhere at or below `top`: a 20-point lamp whose
// 12-point centre is filled with the tint, inside a 2-point clear gap and a tinted frame.
inline bool litLamp(const Picture& img, int top, Color tint) {
    const auto is = [&](int x, int y, int tolerance) {
        return x >= 0 && y >= 0 && x < img.w && y < img.h && near(img.at(x, y), tint, tolerance);
    };
    for (int y = std::max(top, 1); y + 8 < img.h; ++y)
        for (int x = 1; x + 8 < img.w; ++x) {
            // The fill's top-left corner.
            if (!is(x, y, 2) || is(x - 1, y, 2) || is(x, y - 1, 2) || !is(x + 11, y + 11, 2)) continue;
            const int cx = x + 6, cy = y + 6;  // the lamp's centre
            bool ring = true;
            for (const int dx : {-1, 1})
                for (const int dy : {-1, 1})
                    ring = ring && !is(cx + 7 * dx - (dx > 0), cy + 7 * dy - (dy > 0), 40) &&
                           is(cx + 9 * dx - (dx > 0), cy + 9 * dy - (dy > 0), 60);
            if (ring) return true;
        }
    return false;
}

}  // namespace tavrel::testing
