// The main face's lower half in the composed app's real window under Xvfb: with a delay and a
// reverb in patch A, a failing slot in patch B and FX off, the picture shows A named and B edged
// in red; a click on B opens the Input FX sheet on patch B. Pictures are kept in the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BuildTree.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/AppWindowFixture.h"
#include "Tavrel/face/FXChainModel.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "platform/defaults/UserDefaults.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::frames;
using testing::grab;
using testing::Picture;

// Pixels of `r` that `match`.
template <class Match>
int count(const Picture& p, const ui::Rect& r, Match match) {
    int n = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.h); ++y)
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.w); ++x)
            n += x >= 0 && y >= 0 && x < p.w && y < p.h && match(p.at(x, y));
    return n;
}

bool reddish(const unsigned char* p) { return p[0] > p[1] + 30 && p[0] > p[2] + 20; }
bool purplish(const unsigned char* p) { return p[2] > p[1] + 10 && p[0] > p[1] + 5; }

using TransportWindow = testing::AppWindowTest;

TEST_F(TransportWindow, PatchButtonsShowTheirEffectsAndBOpensTheSheetOnPatchB) {
    TavrelApp& app = composed->app;
    ui::Application& loop = composed->loop;
    ContentViewModel* face = app.face();
    ContentView* view = app.faceView();
    ASSERT_TRUE(face && view);

    InputFXChain& chain = app.services().engine().effectChain();
    const auto effects = chain.availableEffects();
    for (const auto& [slot, name] : {std::pair{0, "Delay"}, std::pair{1, "Reverb"}}) {
        const auto it = std::find_if(effects.begin(), effects.end(), [&](const auto& e) { return e.name == name; });
        ASSERT_NE(it, effects.end()) << name;
        ASSERT_FALSE(chain.loadV2(*it, slot, app.services().engine().sampleRate())) << name;
    }
    chain.failCounts[3].store(2);  // an empty slot of B that failed: only B is edged
    face->fxSwitchPressed();       // off: both patches fade to 40 %
    frames(loop, 10);

    const fs::path pictures = testing::inBuildTree(TAVREL_PICTURES);
    const Picture shot = grab(*window, pictures / "face-patches.png");
    ASSERT_EQ(shot.w, 1024);
    const ContentView::Placed placed = view->placed();
    EXPECT_GT(count(shot, placed.patchB, reddish), static_cast<int>(placed.patchB.w)) << "B has no red edge";
    EXPECT_EQ(count(shot, placed.patchA, reddish), 0) << "A is edged too";
    EXPECT_GT(count(shot, placed.patchA, purplish), static_cast<int>(placed.patchA.w * placed.patchA.h / 2))
        << "A's loaded effects do not tint it";
    EXPECT_EQ(count(shot, placed.patchB, purplish), 0);

    const std::string click = "xdotool mousemove --window " + std::to_string(*window) + " " +
                              std::to_string(static_cast<int>(placed.patchB.center().x)) + " " +
                              std::to_string(static_cast<int>(placed.patchB.center().y)) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    for (int i = 0; i < 600 && !face->mixer().fxChainShown(); ++i) loop.step(0.05);
    ASSERT_TRUE(face->mixer().fxChainShown()) << "the click did not reach B";
    frames(loop, 10);
    ASSERT_NE(view->fxChainSheet(), nullptr);
    EXPECT_EQ(view->fxChainSheet()->patch(), 1);
    grab(*window, pictures / "face-fx-sheet-b.png");
    loop.finish();
}

}  // namespace
}  // namespace tavrel
