// The worked example of a screen: its model driven headless, its screen drawn in headless frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tavrel/face/PlaceholderFaceModel.h"
#include "Tavrel/face/PlaceholderFaceScreen.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

struct PlaceholderFace : ::testing::Test {
    AudioEngine engine{1.0};
    std::vector<std::string> opened;
    PlaceholderFaceModel model{engine, [this](std::string_view id) { opened.emplace_back(id); }};
};

TEST_F(PlaceholderFace, ModelShowsAndWritesTheEngineAndOpensWindowsById) {
    model.setInputGain(1.5f);
    model.setInputPan(-0.25f);
    model.setMonitor(false);
    EXPECT_EQ(engine.inputGain.load(), 1.5f);
    EXPECT_EQ(engine.inputPan.load(), -0.25f);
    EXPECT_FALSE(engine.monitorOn.load());
    engine.inputGain.store(0.5f);  // the model shows what the engine holds, not a copy
    EXPECT_EQ(model.inputGain(), 0.5f);

    model.openInstrument();
    EXPECT_EQ(opened, (std::vector<std::string>{"tavrel.instrument"}));

    model.showAbout();
    EXPECT_TRUE(model.aboutShown());
    model.aboutDismissed();
    EXPECT_FALSE(model.aboutShown());
}

TEST_F(PlaceholderFace, ScreenButtonsCallTheModelAndTheSheetDismissesThroughIt) {
    ui::HeadlessFrame frame(ImVec2(1024, 768));
    frame.frame([&] { drawPlaceholderFace(model); });
    // Tap down the right column, below the palette: the first button that does anything opens
    // the instrument window (at each tap on it), the next one the about sheet.
    std::vector<std::string> effects;
    for (float y = 140; y < 760 && !model.aboutShown(); y += 6) {
        frame.tap(0, ImVec2(768, y));
        const std::size_t before = opened.size();
        frame.frame([&] { drawPlaceholderFace(model); });
        std::string effect = opened.size() > before ? "open " + opened.back() : model.aboutShown() ? "about" : "";
        if (!effect.empty() && (effects.empty() || effects.back() != effect)) effects.push_back(effect);
    }
    EXPECT_EQ(effects, (std::vector<std::string>{"open tavrel.instrument", "about"}));

    frame.frame([&] { drawPlaceholderFace(model); });
    EXPECT_TRUE(model.aboutShown()) << "the sheet closed by itself";
    frame.tap(0, ImVec2(512, 10));  // the dimmed area above the card
    frame.frame([&] { drawPlaceholderFace(model); });
    EXPECT_FALSE(model.aboutShown());
}

}  // namespace
}  // namespace tavrel
