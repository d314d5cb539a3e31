// Typing into the wave video's NAME field of the composed app's real window under Xvfb, as fast as
// xdotool types: every tap (Ctrl+A, each letter, BackSpace, Left) arrives while the app is not
// stepping, so a whole burst of presses and releases reaches it between two frames. The name must
// come out exactly as typed and edited.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BuildTree.h"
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

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

using TextTypingWindow = testing::AppWindowTest;

TEST_F(TextTypingWindow, FastTapsInTheNameFieldEditItExactlyAsTyped) {
    TavrelApp& app = composed->app;
    ui::Application& loop = composed->loop;
    ContentViewModel* face = app.face();
    ASSERT_TRUE(face);
    face->share().setWaveExportShown(true);
    frames(loop, 10);
    share::WaveExportModel& sheet = face->share().waveExportSheet();
    sheet.name = "TAKE 8";  // Ctrl+A must select it all, or the typing lands after it

    // The NAME field: the first rows under the sheet's title drawn across the card's padded width
    // (the card stands centred at the window's foot, 640 wide and 360 high, padded by 18).
    const fs::path pictures = testing::inBuildTree(TAVREL_PICTURES);
    const Picture shot = grab(*window, pictures / "typing-wave-sheet.png");
    ASSERT_EQ(shot.w, 1024);
    const int left = (shot.w - 640) / 2 + 18, right = (shot.w + 640) / 2 - 18 - 1, top = shot.h - 360;
    const auto ground = [](const unsigned char* p) { return near(p, TRPalette::background, 2); };
    int first = -1, last = -1;
    for (int y = top + 18; y < top + 140; ++y) {
        const bool field = !ground(shot.at(left, y)) && !ground(shot.at(right, y));
        if (field && first < 0) first = y;
        if (field)
            last = y;
        else if (first >= 0)
            break;
    }
    ASSERT_GT(last - first, 20) << "no NAME field under the title";
    const std::string at = std::to_string((left + right) / 2) + " " + std::to_string((first + last) / 2);

    ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(*window) + " mousemove --window " +
                        std::to_string(*window) + " " + at + " click 1"));
    frames(loop, 10);
    // Each tap is shorter than a frame, and the whole burst waits in the queue until the next step.
    ASSERT_TRUE(xdotool("key ctrl+a"));
    ASSERT_TRUE(xdotool("type --delay 5 'MY GROOVE'"));
    ASSERT_TRUE(xdotool("key BackSpace BackSpace Left"));
    ASSERT_TRUE(xdotool("type --delay 5 X"));
    // No redraw asked for: the keys themselves must keep frames coming until all are read.
    for (int i = 0; i < 2400 && sheet.name != "MY GROXO"; ++i) loop.step(0.05);
    EXPECT_EQ(sheet.name, "MY GROXO");
    grab(*window, pictures / "typing-wave-sheet-typed.png");
    loop.finish();
}

}  // namespace
}  // namespace tavrel
