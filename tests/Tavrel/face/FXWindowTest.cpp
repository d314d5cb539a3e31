// The Input FX sheet in a real window under Xvfb, with the built-in reverb in slot 0: its card
// shows the knob skin, whose title "QUORVANE" is drawn in pink and whose knob labels DECAY,
// FLAVOUR and REFLECTIONS are the first three lines of text below it, each as wide as its word
// sets in the labels' font. The picture goes to $TAVREL_TEST_ARTIFACTS when that is set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/face/FXScreens.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/units/SystemUnits.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::grab;
using testing::near;
using testing::Picture;

// A run of picture rows holding ink of one colour, and how far the ink reaches left and right.
struct InkLine {
    int top = 0, bottom = 0, left = 0, right = 0;
    int width() const { return right - left + 1; }
};

// Lines of `color` ink between x0 and x1, top to bottom; rows without ink separate them.
std::vector<InkLine> inkLines(const Picture& p, Color color, int tolerance, int x0, int x1) {
    std::vector<InkLine> lines;
    bool open = false;
    for (int y = 0; y < p.h; ++y) {
        int left = x1, right = -1;
        for (int x = x0; x < x1; ++x)
            if (near(p.at(x, y), color, tolerance)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        if (right < 0) {
            open = false;
            continue;
        }
        if (!open) lines.push_back({y, y, left, right});
        InkLine& l = lines.back();
        l.bottom = y;
        l.left = std::min(l.left, left);
        l.right = std::max(l.right, right);
        open = true;
    }
    return lines;
}

TEST(FXWindow, TheReverbCardShowsItsKnobSkin) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    const fs::path dir = std::getenv("TAVREL_TEST_ARTIFACTS")
                             ? fs::path(std::getenv("TAVREL_TEST_ARTIFACTS"))
                             : fs::temp_directory_path() / ("tavrel-fx-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // What the words measure in the fonts the window uses.
    ui::HeadlessFrame headless(ImVec2(800, 600), true);
    const float titleWidth = ui::measureText({headless.fonts().label(16), 16}, "QUORVANE").x;
    auto labelWidth = [&](const char* word) {
        return ui::measureText({headless.fonts().mono(Weight::regular), 14}, word).x;
    };

    testing::ChainFixture f;
    auto reverb = units::systemUnitComponents()[1];
    ASSERT_EQ(reverb.record.description.componentSubType, units::kSubTypeReverb2);
    const auto info = testing::infoFor(reverb.record);
    f.manager.addComponent(reverb);
    ASSERT_EQ(f.load(info, 0), std::nullopt);
    FXChainModel sheet(
        *f.chain, 0, [] { return 48000.0; }, {}, dispatch::mainQueue());

    ui::Application loop(ui::mainQueueHooks());
    ui::WindowGroup window;
    window.title = "Tavrel";
    window.defaultWidth = 640;
    window.defaultHeight = 760;
    window.background = TRPalette::background;
    window.content = [&] { drawFXChainSheet(sheet, {}); };
    loop.addWindowGroup(std::move(window));
    ASSERT_TRUE(loop.start());
    const std::optional<unsigned long> id = loop.nativeWindowId("");
    if (!id) GTEST_SKIP() << "not on X11";
    for (int i = 0; i < 10; ++i) {
        loop.requestRedraw();
        loop.step(0.02);
    }
    const Picture shot = grab(*id, dir / "fx-reverb-card.png");
    loop.finish();
    ASSERT_EQ(shot.w, 640);

    // The pink title: the first pink line of text height (faders below it are pink too, but taller).
    const auto pink = inkLines(shot, TRPalette::pink, 30, 0, shot.w / 2);
    ASSERT_FALSE(pink.empty()) << "no pink ink";
    const InkLine& title = pink.front();
    EXPECT_LT(title.bottom - title.top, 16);
    EXPECT_NEAR(title.width(), titleWidth, titleWidth * 0.15f) << "the title is not QUORVANE's width";

    // The knob labels: the first three lines of text below the title, left of the value texts.
    std::vector<InkLine> labels;
    for (const InkLine& l : inkLines(shot, TRPalette::text, 24, 0, shot.w / 2))
        if (l.top > title.bottom && labels.size() < 3) labels.push_back(l);
    ASSERT_EQ(labels.size(), 3u);
    const char* words[] = {"DECAY", "FLAVOUR", "REFLECTIONS"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(words[i]);
        const float expected = labelWidth(words[i]);
        EXPECT_NEAR(labels[i].width(), expected, expected * 0.15f);
        EXPECT_LE(std::abs(labels[i].left - title.left), 2);  // the section is leading-aligned
    }
    std::printf("[fx-window] picture: %s\n", (dir / "fx-reverb-card.png").c_str());
}

}  // namespace
}  // namespace tavrel
