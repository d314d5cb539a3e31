// The share-targets and wave export sheets in the composed app's real window under Xvfb: each
// stands 360 points high at the foot of the window on the palette's ground, and nothing is drawn
// in its 18-point margin while the title, the NAME field and EXPORT reach it; the NO SOUND bar at
// the face's foot gives way to a sheet. Pictures are kept in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BuildTree.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/AppWindowFixture.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/defaults/UserDefaults.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::frames;
using testing::grab;
using testing::near;
using testing::Picture;

constexpr int kDetent = 360, kPadding = 18, kCardWidth = 640;

bool ground(const unsigned char* p) { return near(p, TRPalette::background, 2); }
bool grey(const unsigned char* p) {  // the title's ink, antialiased
    return p[0] > 70 && std::abs(p[0] - p[1]) < 12 && std::abs(p[1] - p[2]) < 12;
}
bool magenta(const unsigned char* p) { return p[0] > 220 && p[1] < 30 && p[2] > 100 && p[2] < 150; }

struct Card {
    int x, y, w, h;
};

// Where the card of a 360-point sheet stands in the picture: bottom-aligned and centred.
Card expectedCard(const Picture& shot) {
    const int w = std::min(kCardWidth, shot.w);
    return {(shot.w - w) / 2, shot.h - kDetent, w, kDetent};
}

// The first row from which the column `x` is the ground down to the window's foot.
int groundTop(const Picture& shot, int x) {
    int y = shot.h;
    while (y > 0 && ground(shot.at(x, y - 1))) --y;
    return y;
}

// The card's top at its detent, its ground, and a margin nothing is drawn into.
void expectDetentAndMargin(const Picture& shot, const Card& c) {
    EXPECT_NEAR(groundTop(shot, c.x + 4), c.y, 1) << "the card does not stand at its detent";
    EXPECT_NEAR(groundTop(shot, c.x + c.w - 5), c.y, 1);
    const auto margin = [&](int x0, int y0, int x1, int y1) {
        return shot.count(x0, y0, x1, y1, [](const unsigned char* p) { return !ground(p); });
    };
    EXPECT_EQ(margin(c.x, c.y, c.x + c.w, c.y + kPadding), 0) << "something is drawn in the top margin";
    EXPECT_EQ(margin(c.x, c.y, c.x + kPadding, c.y + c.h), 0) << "something is drawn in the left margin";
    EXPECT_EQ(margin(c.x + c.w - kPadding, c.y, c.x + c.w, c.y + c.h), 0) << "something in the right margin";
    EXPECT_EQ(margin(c.x, c.y + c.h - kPadding, c.x + c.w, c.y + c.h), 0) << "something in the bottom margin";
}

// The ink of the title in the header's band: its left edge and top.
std::pair<int, int> titleInk(const Picture& shot, const Card& c) {
    int left = shot.w, top = shot.h;
    for (int y = c.y; y < c.y + 60; ++y)
        for (int x = c.x; x < c.x + 200; ++x)
            if (grey(shot.at(x, y))) {
                left = std::min(left, x);
                top = std::min(top, y);
            }
    return {left, top};
}

using ShareSheetsWindow = testing::AppWindowTest;

TEST_F(ShareSheetsWindow, BothSheetsStandAtTheirDetentWithTheirPadding) {
    TavrelApp& app = composed->app;
    ui::Application& loop = composed->loop;
    ContentViewModel* face = app.face();
    ASSERT_TRUE(face);
    const fs::path pictures = testing::inBuildTree(TAVREL_PICTURES);

    face->share().setShareShown(true);
    frames(loop, 10);
    const Picture share = grab(*window, pictures / "share-targets-sheet.png");
    ASSERT_EQ(share.w, 1024);
    const Card c = expectedCard(share);
    {
        SCOPED_TRACE("SHARE / EXPORT");
        expectDetentAndMargin(share, c);
        const auto [left, top] = titleInk(share, c);
        EXPECT_NEAR(left, c.x + kPadding, 2) << "the title does not sit at the padding";
        EXPECT_GE(top, c.y + kPadding);
        EXPECT_LE(top, c.y + kPadding + 12);
    }

    face->share().setShareShown(false);
    face->share().setWaveExportShown(true);
    frames(loop, 10);
    const Picture wave = grab(*window, pictures / "wave-export-sheet.png");
    {
        SCOPED_TRACE("WAVE VIDEO");
        expectDetentAndMargin(wave, c);
        const auto [left, top] = titleInk(wave, c);
        EXPECT_NEAR(left, c.x + kPadding, 2);
        EXPECT_GE(top, c.y + kPadding);

        // EXPORT: the lowest row of magenta, full width inside the padding.
        int row = -1;
        for (int y = c.y + c.h - 1; y >= c.y && row < 0; --y)
            if (magenta(wave.at(c.x + c.w / 2, y))) row = y;
        ASSERT_GE(row, 0) << "no EXPORT button";
        int l = c.x + c.w / 2, r = l;
        while (l > c.x && magenta(wave.at(l - 1, row))) --l;
        while (r + 1 < c.x + c.w && magenta(wave.at(r + 1, row))) ++r;
        EXPECT_EQ(l, c.x + kPadding) << "EXPORT's left edge";
        EXPECT_EQ(r, c.x + c.w - kPadding - 1) << "EXPORT's right edge";

        // The NAME field: the first rows under the header drawn from padding to padding.
        int fieldRows = 0;
        for (int y = c.y + kPadding; y < c.y + 140; ++y)
            fieldRows += !ground(wave.at(c.x + kPadding, y)) && !ground(wave.at(c.x + c.w - kPadding - 1, y)) &&
                         ground(wave.at(c.x + kPadding - 1, y));
        EXPECT_GT(fieldRows, 30) << "the NAME field does not span the padded width";
    }
    loop.finish();
}

bool red(const unsigned char* p) { return near(p, TRPalette::red, 40); }

// With no device to play into the NO SOUND bar stands at the face's foot, where a sheet's card
// keeps its buttons: while the sheet is up the bar gives way, and it is back once the sheet goes.
TEST(ShareSheetsNoSound, TheNoSoundBarGivesWayToASheetAndComesBackAfter) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // No JACK server by that name: the app falls to PulseAudio, ALSA, then the null device.
    ::setenv("JACK_DEFAULT_SERVER", "tavrel-no-such-server", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    testing::ComposedApp composed;
    ui::Application& loop = composed.loop;
    ASSERT_TRUE(loop.start());
    const std::optional<unsigned long> window = loop.nativeWindowId("");
    if (!window) GTEST_SKIP() << "not on X11";
    ContentViewModel* face = composed.app.face();
    for (int i = 0; i < 3000 && !(face = composed.app.face(), face && face->engine.output() != EngineOutput::stopped &&
                                                                  face->engine.output() != EngineOutput::retrying);
         ++i)
        loop.step(0.01);
    ASSERT_TRUE(face);
    if (face->engine.output() != EngineOutput::nullDevice) GTEST_SKIP() << "a real audio device opened";
    const fs::path pictures = testing::inBuildTree(TAVREL_PICTURES);

    frames(loop, 5);
    const Picture bare = grab(*window, pictures / "no-sound-bar.png");
    const Card c = expectedCard(bare);
    ASSERT_GT(bare.count(c.x, c.y, c.x + c.w, c.y + c.h, red), 100) << "no NO SOUND bar at the foot";

    face->share().setShareShown(true);
    frames(loop, 10);
    const Picture sheet = grab(*window, pictures / "no-sound-bar-under-a-sheet.png");
    {
        SCOPED_TRACE("SHARE / EXPORT over the NO SOUND bar");
        expectDetentAndMargin(sheet, c);
        EXPECT_EQ(sheet.count(c.x, c.y, c.x + c.w, c.y + c.h, red), 0) << "the bar lies over the sheet";
    }

    face->share().setShareShown(false);
    frames(loop, 10);
    const Picture after = grab(*window, pictures / "no-sound-bar-after-a-sheet.png");
    EXPECT_GT(after.count(c.x, c.y, c.x + c.w, c.y + c.h, red), 100) << "the bar did not come back";
    loop.finish();
}

}  // namespace
}  // namespace tavrel
