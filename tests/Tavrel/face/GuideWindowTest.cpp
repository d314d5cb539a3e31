// The training toast in the composed app's real window under Xvfb: a tick shows the pink notched
// toast at the right edge; a click on it opens the training sheet with the goal checked, and the
// goal is stored with the version it was found in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::grab;
using testing::Picture;

bool magenta(const unsigned char* p) { return p[0] > 220 && p[1] < 30 && p[2] > 100 && p[2] < 150; }

TEST(GuideWindow, TickedGoalShowsTheToastAndItsClickOpensTheSheet) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // The library, the registry and the settings the services build stay in here.
    const testing::WindowTestRoot root;
    const fs::path dir = root.path();
    auto settings = std::make_shared<defaults::UserDefaults>(root.defaultsFile());
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::mainQueue().setClock(clock);
    ::unsetenv("TAVREL_REDUCE_MOTION");  // the toast's slide runs on the manual clock
    {
        TavrelApp app(
            AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0.1", .catalogue = {}});
        ui::Application loop(ui::mainQueueHooks());
        for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
        ASSERT_TRUE(loop.start());
        const std::optional<unsigned long> window = loop.nativeWindowId("");
        if (!window) GTEST_SKIP() << "not on X11";

        TRTrainingStore& training = app.services().training();
        training.tick("first-loop");
        // One second of frames on the manual clock: the toast has sprung in and stays (it hides at
        // 4.5 s).
        // One second of drawn frames on the manual clock: the toast has sprung in and stays (it
        // hides at 4.5 s). The spring moves on drawn frames, and not every step draws one.
        for (int i = 0; i < 60; ++i) {
            clock->advance(1.0 / 60);
            loop.requestRedraw();
            const std::uint64_t drawn = loop.drawnFrames("");
            for (int s = 0; s < 500 && loop.drawnFrames("") == drawn; ++s) loop.step(0.02);
        }
        ASSERT_TRUE(training.tab());
        const Picture shot = grab(*window, dir / "toast.png");
        ASSERT_EQ(shot.w, 1024);
        // The tab's rows at the right edge (its size follows its text).
        int top = -1, bottom = -1;
        for (int y = 0; y < shot.h; ++y)
            if (magenta(shot.at(1020, y))) {
                if (top < 0) top = y;
                bottom = y;
            }
        ASSERT_GE(top, 0) << "no pink tab at the right edge";
        EXPECT_LT(top, shot.h / 2);
        EXPECT_GT(bottom, shot.h / 2);  // vertically centred
        const int midY = (top + bottom) / 2;
        const ui::Rect toast{700, static_cast<float>(top), 324, static_cast<float>(bottom - top)};
        EXPECT_TRUE(magenta(shot.at(1020, midY))) << "no pink tab at the right edge";
        // The notch: at mid-height the tab's left edge is cut in, so its pink, followed in from
        // the right edge, ends later there than near its top. (The turning diamond beyond the
        // notch is pink too: only the run that starts at the edge counts.)
        auto runStart = [&](int y) {
            int x = 1020;
            while (x > static_cast<int>(toast.x) && magenta(shot.at(x - 1, y))) --x;
            return x;
        };
        const int leftMid = runStart(midY), leftTop = runStart(midY - 16);
        EXPECT_GT(leftMid, leftTop + 6) << "no notch";

        const std::string click = "xdotool mousemove --window " + std::to_string(*window) + " " +
                                  std::to_string(static_cast<int>(toast.x + toast.w - 20)) + " " +
                                  std::to_string(midY) + " click 1";
        ASSERT_EQ(std::system(click.c_str()), 0);
        // The click arrives as X events; step until the sheet is up (a bounded number of steps,
        // each waiting for input).
        for (int i = 0; i < 600 && !training.showing; ++i) loop.step(0.05);
        ASSERT_TRUE(training.showing);
        EXPECT_FALSE(training.tab());
        for (int i = 0; i < 600 && !training.unseen().empty(); ++i) {
            clock->advance(0.05);
            loop.requestRedraw();
            loop.step(0.01);
        }
        ASSERT_NE(app.guide().trainingSheet(), nullptr);
        EXPECT_TRUE(app.guide().trainingSheet()->isChecked("first-loop"));
        loop.finish();
    }
    ASSERT_TRUE(settings->synchronize());
    const std::string jq = "jq -c '.\"tr.training.done\", .\"tr.training.foundIn\"' '" + root.defaultsFile().string() +
                           "' > '" + (dir / "jq.txt").string() + "'";
    ASSERT_EQ(std::system(jq.c_str()), 0);
    std::ifstream in(dir / "jq.txt");
    std::string done, found;
    std::getline(in, done);
    std::getline(in, found);
    EXPECT_EQ(done, "[\"first-loop\"]");
    EXPECT_EQ(found, "{\"first-loop\":\"1.0.1\"}");
    dispatch::mainQueue().setClock(dispatch::systemClock());
}

}  // namespace
}  // namespace tavrel
