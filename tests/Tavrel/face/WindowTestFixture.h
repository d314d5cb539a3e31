#pragma once
// What the window tests share: a private paths root, so neither the app they start nor the
// services they build in process touch the user's real data or settings, and taking and reading
// back pictures of their windows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <stb_image.h>

#include "platform/paths/Paths.h"
#include "platform/ui/Color.h"

namespace tavrel::testing {

// XDG_DATA_HOME and XDG_CONFIG_HOME point into a temporary folder for child processes, and the
// paths layer uses the same folders in this process; both are put back afterwards.
class WindowTestRoot {
public:
    WindowTestRoot() {
        char name[] = "/tmp/tavrel-window-XXXXXX";
        root_ = ::mkdtemp(name);
        paths::setRootForTesting(root_);
        point("XDG_DATA_HOME", root_ / "data", savedData_);
        point("XDG_CONFIG_HOME", root_ / "config", savedConfig_);
    }
    ~WindowTestRoot() {
        restore("XDG_DATA_HOME", savedData_);
        restore("XDG_CONFIG_HOME", savedConfig_);
        paths::setRootForTesting({});
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    WindowTestRoot(const WindowTestRoot&) = delete;
    WindowTestRoot& operator=(const WindowTestRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    // Where the app keeps its standard settings under this root.
    std::filesystem::path defaultsFile() const { return paths::preferencesDirectory() / "defaults.json"; }

private:
    static void point(const char* name, const std::filesystem::path& dir, std::optional<std::string>& saved) {
        if (const char* old = std::getenv(name)) saved = old;
        std::filesystem::create_directories(dir);
        ::setenv(name, dir.c_str(), 1);
    }
    static void restore(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path root_;
    std::optional<std::string> savedData_, savedConfig_;
};

// An RGB picture read from a PNG; empty when the file could not be read.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; }

    static Picture load(const std::filesystem::path& png) {
        Picture p;
        int channels = 0;
        unsigned char* data = stbi_load(png.c_str(), &p.w, &p.h, &channels, 3);
        if (data) p.rgb.assign(data, data + static_cast<std::size_t>(p.w) * p.h * 3);
        stbi_image_free(data);
        return p;
    }
    // Pixels in the rectangle for which `match` holds.
    template <typename Match>
    int count(int x0, int y0, int x1, int y1, Match match) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) n += match(at(x, y)) ? 1 : 0;
        return n;
    }
};

// X window `window` as the server shows it now, through ImageMagick's import, kept at `png`.
inline Picture grab(unsigned long window, const std::filesystem::path& png) {
    const std::string cmd = "import -window " + std::to_string(window) + " '" + png.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return Picture::load(png);
}

// Whether the pixel is `c` within `tolerance` per channel (0…255).
inline bool near(const unsigned char* p, ui::Color c, int tolerance) {
    return std::abs(p[0] - std::lround(c.r * 255)) <= tolerance &&
           std::abs(p[1] - std::lround(c.g * 255)) <= tolerance && std::abs(p[2] - std::lround(c.b * 255)) <= tolerance;
}

}  // namespace tavrel::testing
