// The instrument window and the "Audio" sheet in real windows under Xvfb: the window keeps its
// minimum size and shows the placeholder once its instrument is removed; the sheet draws its
// sections with a loaded instrument's name button and keys. Pictures are kept in the build tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <SDL.h>

#include "BuildTree.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/face/AudioSettingsView.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "Tavrel/kit/KitFonts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"
#include "platform/ui/Presenters.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::grab;
using testing::Picture;

SDL_Window* sdlWindowTitled(const char* title) {
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == title) return w;
    return nullptr;
}

struct Windows : ::testing::Test {
    fs::path dir;
    std::shared_ptr<defaults::UserDefaults> settings;

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        dir = fs::temp_directory_path() / ("tavrel-instrument-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        paths::setRootForTesting(dir);
        settings = std::make_shared<defaults::UserDefaults>(dir / "defaults.json");
    }
    void TearDown() override {
        if (dir.empty()) return;
        paths::setRootForTesting({});
        fs::remove_all(dir);
    }
    // A few frames, each waiting briefly for input.
    static void frames(ui::Application& loop, int n) {
        for (int i = 0; i < n; ++i) {
            loop.requestRedraw();
            loop.step(0.02);
        }
    }
    // Grabs until the picture shows what `ready` looks for, drawing a few frames between tries:
    // on a loaded machine the server's copy of the window can lag the app's frames.
    template <class Ready>
    static Picture grabWhen(ui::Application& loop, unsigned long window, const fs::path& png, Ready ready) {
        Picture shot = grab(window, png);
        for (int i = 0; i < 100 && !ready(shot); ++i) {
            frames(loop, 2);
            shot = grab(window, png);
        }
        return shot;
    }
    static void loadSynth(InstrumentHost& host) {
        for (const auto& info : host.availableInstruments())
            if (info.name == "Synth") host.load(info, {}, {});
        ASSERT_TRUE(host.isLoaded());
    }
};

TEST_F(Windows, TheInstrumentWindowKeepsItsMinimumSizeAndLetsGoOfARemovedInstrument) {
    TavrelApp app(AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}});
    InstrumentHost& host = *app.services().engine().instrument();
    loadSynth(host);
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    loop.openWindow("tavrel.instrument");
    frames(loop, 10);
    ASSERT_TRUE(loop.isOpen("tavrel.instrument"));
    SDL_Window* window = sdlWindowTitled("Instrument");
    ASSERT_NE(window, nullptr);
    SDL_SetWindowSize(window, 100, 100);
    frames(loop, 10);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_GE(w, 420);
    EXPECT_GE(h, 320);

    host.unload();  // the settings' remove
    frames(loop, 5);
    EXPECT_EQ(app.instrumentWindow().shown(), InstWindowModel::Shown::placeholder);
    const auto native = loop.nativeWindowId("tavrel.instrument");
    if (!native) GTEST_SKIP() << "not on X11";
    // The placeholder's title and piano keys, light on the dark background, in the middle.
    const auto light = [](const Picture& shot) {
        return shot.count(shot.w / 4, shot.h / 4, shot.w * 3 / 4, shot.h * 3 / 4,
                          [](const unsigned char* p) { return p[0] > 120 && p[1] > 120 && p[2] > 120; });
    };
    const Picture shot =
        grabWhen(loop, *native, fs::path(testing::inBuildTree(TAVREL_PICTURES)) / "instrument-window.png",
                 [&](const Picture& p) { return light(p) > 200; });
    ASSERT_GE(shot.w, 420);
    EXPECT_GT(light(shot), 200);
    loop.finish();
}

TEST_F(Windows, TheAudioSheetDrawsItsSectionsAndTheLoadedInstrumentsRow) {
    TavrelApp app(AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}});
    AudioEngine& engine = app.services().engine();
    loadSynth(*engine.instrument());
    AudioSessionReadouts session{PlatformServices::system().session};
    bool overdub = true;  // a fresh face's OVERDUB
    std::unique_ptr<AudioSettingsModel> model;
    bool shown = true;
    ui::Application loop(ui::mainQueueHooks());
    ui::WindowGroup main;
    main.title = "Tavrel";
    main.background = TRPalette::background;
    main.content = [&] {
        applyKitPresenterStyle();
        ui::sheet(
            "audio", &shown, [&] { drawAudioSettings(*model); }, [] {});
    };
    loop.addWindowGroup(std::move(main));
    ASSERT_TRUE(loop.start());
    model = std::make_unique<AudioSettingsModel>(
        AudioSettingsModel::Services{engine,
                                     session,
                                     &overdub,
                                     engine.instrument(),
                                     {},
                                     [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); },
                                     [&] { shown = false; }});
    frames(loop, 10);
    EXPECT_TRUE(model->instrumentLoaded());
    const auto native = loop.nativeWindowId("");
    if (!native) GTEST_SKIP() << "not on X11";
    // The name button: tealLight at 70 % over the card.
    const auto teal = [](const Picture& shot) {
        return shot.count(0, 0, shot.w, shot.h,
                          [](const unsigned char* p) { return p[0] > 60 && p[0] < 120 && p[1] > 150 && p[2] > 150; });
    };
    const Picture shot = grabWhen(loop, *native, fs::path(testing::inBuildTree(TAVREL_PICTURES)) / "audio-sheet.png",
                                  [&](const Picture& p) { return teal(p) > 1000; });
    ASSERT_GT(shot.w, 0);
    EXPECT_GT(teal(shot), 1000);

    // The picker over the sheet, its rows listed.
    model->showPicker();
    frames(loop, 10);
    ASSERT_NE(model->picker(), nullptr);
    EXPECT_FALSE(model->picker()->instruments().empty());
    const Picture picker =
        grabWhen(loop, *native, fs::path(testing::inBuildTree(TAVREL_PICTURES)) / "instrument-picker.png",
                 [&](const Picture& p) { return teal(p) == 0; });
    EXPECT_EQ(teal(picker), 0) << "the picker's card covers the sheet's name button";
    loop.finish();
    model.reset();
}

// The AUDIO button's sheet on the composed app's main face, in its real window.
TEST_F(Windows, TheFacesSettingsSheetShowsTheAudioSettings) {
    TavrelApp app(AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}});
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    frames(loop, 10);
    ContentViewModel* face = app.face();
    ASSERT_NE(face, nullptr);
    face->showSettings = true;
    frames(loop, 10);
    EXPECT_EQ(face->audioSettings().grantedText(),
              std::to_string(app.services().engine().currentBufferFrames()) + " frames");
    const auto native = loop.nativeWindowId("");
    if (!native) GTEST_SKIP() << "not on X11";
    const Picture shot = grab(*native, fs::path(testing::inBuildTree(TAVREL_PICTURES)) / "face-audio-sheet.png");
    // The pink of the input list's lamp and the chosen buffer size, on the sheet's card.
    const int pink =
        shot.count(0, 0, shot.w, shot.h, [](const unsigned char* p) { return p[0] > 220 && p[1] < 30 && p[2] > 100; });
    EXPECT_GT(pink, 500);
    loop.finish();
}

}  // namespace
}  // namespace tavrel
