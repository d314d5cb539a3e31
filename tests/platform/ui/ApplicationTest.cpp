// The real loop on an X display (skipped without one): windows keep their groups however many are
// added, report their native id, and run their disappear hooks when closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <imgui.h>

#include "platform/image/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageTexture.h"
#include "platform/ui/Presenters.h"

namespace tavrel::ui {
namespace {

WindowGroup group(std::string id, std::string title, std::function<void()> content = {}) {
    WindowGroup g;
    g.id = std::move(id);
    g.title = std::move(title);
    g.defaultWidth = 320;
    g.defaultHeight = 240;
    g.content = std::move(content);
    return g;
}

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
    }
    // Steps the loop until `done` holds (a hang is caught by the test's timeout, not a count).
    template <typename Done>
    bool stepUntil(Application& app, Done done) {
        while (!done()) {
            app.requestRedraw();
            if (!app.step(0.05)) return done();
        }
        return true;
    }
};

TEST_F(ApplicationTest, GroupsAddedAfterAWindowOpenedLeaveItIntact) {
    Application app({});
    int mainFrames = 0;
    app.addWindowGroup(group("", "Main", [&] { ++mainFrames; }));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(stepUntil(app, [&] { return mainFrames > 0; }));
    // Enough groups to move any vector that held them by value.
    for (int i = 0; i < 64; ++i) app.addWindowGroup(group("extra." + std::to_string(i), std::string(200, 'x')));
    const int before = mainFrames;
    EXPECT_TRUE(stepUntil(app, [&] { return mainFrames > before + 2; }));
    app.finish();
}

TEST_F(ApplicationTest, SecondWindowHasANativeIdAndItsCloseRunsDismissThenDisappear) {
    Application app({});
    std::string trace;
    bool sheetShown = true;
    int childFrames = 0;
    app.addWindowGroup(group("", "Main"));
    WindowGroup child = group("child", "Child", [&] {
        ++childFrames;
        sheet(
            "s", &sheetShown, [] {}, [&] { trace += "dismiss "; });
    });
    child.minWidth = 160;
    child.minHeight = 120;
    child.onAppear = [&] { trace += "appear "; };
    child.onDisappear = [&] { trace += "disappear"; };
    app.addWindowGroup(std::move(child));
    ASSERT_TRUE(app.start());
    // SDL falls back to an offscreen driver when the display cannot be opened: no X11 ids there.
    if (std::string_view(SDL_GetCurrentVideoDriver()) != "x11") GTEST_SKIP() << "not on X11";
    EXPECT_FALSE(app.nativeWindowId("child"));
    app.openWindow("child");
    ASSERT_TRUE(stepUntil(app, [&] { return childFrames > 0; }));
    const auto native = app.nativeWindowId("child");
    ASSERT_TRUE(native);
    EXPECT_NE(*native, 0u);
    EXPECT_NE(native, app.nativeWindowId(""));
    app.closeWindow("child");
    EXPECT_TRUE(stepUntil(app, [&] { return !app.isOpen("child"); }));
    EXPECT_EQ(trace, "appear dismiss disappear");
    app.finish();
}

TEST_F(ApplicationTest, QuittingDismissesWhatTheMainWindowShows) {
    Application app({});
    bool sheetShown = true;
    int frames = 0, dismissed = 0;
    app.addWindowGroup(group("", "Main", [&] {
        ++frames;
        sheet(
            "s", &sheetShown, [] {}, [&] { ++dismissed; });
    }));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(stepUntil(app, [&] { return frames > 1; }));
    app.quit();
    app.finish();
    EXPECT_EQ(dismissed, 1);
}

// An idle window costs nothing on a software renderer: frames that look like the one on screen
// stay off it, while a changed text, a new picture in the same texture, or an uncovered window
// reach it.
TEST_F(ApplicationTest, OnlyFramesThatLookDifferentAreShown) {
    Application app({});
    std::string label = "LEVEL 0";
    image::Rgba paint{1, 0, 0, 1};
    bool upload = true;
    std::unique_ptr<ImageTexture> picture;
    app.addWindowGroup(group("", "Main", [&] {
        if (!picture) picture = std::make_unique<ImageTexture>();
        if (std::exchange(upload, false))
            if (const image::ImageRef image = image::Image::filled(16, 16, paint)) picture->upload(*image);
        picture->draw(ImGui::GetWindowDrawList(), ImVec2(10, 40), ImVec2(26, 56));
        ImGui::TextUnformatted(label.c_str());
    }));
    ASSERT_TRUE(app.start());
    // Run frames until `n` more have run (each one asked for, as the face's tick does).
    auto runFrames = [&](std::uint64_t n) {
        const std::uint64_t target = app.drawnFrames("") + n;
        return stepUntil(app, [&] { return app.drawnFrames("") >= target; });
    };
    ASSERT_TRUE(stepUntil(app, [&] { return app.shownFrames("") >= 2; }));
    ASSERT_TRUE(runFrames(3));  // settled

    const std::uint64_t still = app.shownFrames("");
    ASSERT_TRUE(runFrames(5));
    EXPECT_EQ(app.shownFrames(""), still) << "unchanged frames were shown";

    label = "LEVEL 1";
    ASSERT_TRUE(runFrames(1));
    EXPECT_EQ(app.shownFrames(""), still + 1) << "a changed text was not shown";

    paint = image::Rgba{0, 1, 0, 1};  // same texture, same draw lists
    upload = true;
    ASSERT_TRUE(runFrames(1));
    EXPECT_EQ(app.shownFrames(""), still + 2) << "a new picture was not shown";

    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    exposed.window.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    SDL_PushEvent(&exposed);
    ASSERT_TRUE(stepUntil(app, [&] { return app.shownFrames("") == still + 3; }));
    app.finish();
}

// Where the display can copy part of the back buffer, a frame draws again only what changed since
// the last one. What the window then shows must be what the whole frame shows: an uncovered window
// is drawn whole, and gives the reference.
TEST_F(ApplicationTest, AFrameDrawnInPartShowsWhatTheWholeFrameShows) {
    Application app({});
    float boxX = 20;
    ImU32 colour = IM_COL32(200, 40, 40, 255);
    bool showBox = true;
    image::Rgba paint{1, 0, 0, 1};
    bool upload = true;
    std::unique_ptr<ImageTexture> picture;
    WindowGroup main = group("", "Main", [&] {
        ImGui::TextUnformatted("STILL");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Off whole pixels, and over the text's row: edges blend with what is below.
        if (showBox) dl->AddRectFilled(ImVec2(boxX, 6.5f), ImVec2(boxX + 30.5f, 140.25f), colour);
        if (!picture) picture = std::make_unique<ImageTexture>();
        if (std::exchange(upload, false))
            if (const image::ImageRef image = image::Image::filled(16, 16, paint)) picture->upload(*image);
        picture->draw(dl, ImVec2(200, 60), ImVec2(232, 92));
    });
    main.background = Color::rgb(0.05f, 0.065f, 0.5f);  // between bytes: a clear may round or truncate
    app.addWindowGroup(std::move(main));
    ASSERT_TRUE(app.start());
    if (std::string_view(SDL_GetCurrentVideoDriver()) != "x11") GTEST_SKIP() << "not on X11";
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    auto showFrame = [&] {
        const std::uint64_t shown = app.shownFrames("");
        return stepUntil(app, [&] { return app.shownFrames("") > shown; });
    };
    // What the X server holds for the window: what a user sees.
    auto onScreen = [&] {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        std::vector<unsigned long> pixels;
        if (!image) return pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return pixels;
    };
    auto wholeFrame = [&] {
        SDL_Event exposed{};
        exposed.type = SDL_WINDOWEVENT;
        exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
        exposed.window.windowID = SDL_GetWindowID(window);
        SDL_PushEvent(&exposed);
        EXPECT_TRUE(showFrame());
        return onScreen();
    };
    ASSERT_TRUE(stepUntil(app, [&] { return app.shownFrames("") >= 2; }));

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"moved", [&] { boxX = 150.25f; }},
        {"recoloured", [&] { colour = IM_COL32(40, 200, 40, 128); }},
        {"new picture",
         [&] {
             paint = image::Rgba{0, 0, 1, 1}, upload = true;
         }},
        {"removed", [&] { showBox = false; }},
    };
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(showFrame()) << step.name;
        const std::vector<unsigned long> part = onScreen();
        ASSERT_FALSE(part.empty());
        EXPECT_TRUE(part == wholeFrame()) << step.name;
    }
    app.finish();
}

}  // namespace
}  // namespace tavrel::ui
