// The instrument's own editor in the app's real instrument window under Xvfb: the test bundle's
// instrument embeds as a child of the window, the window keeps its least size against an outside
// resize, hiding and showing it again keeps the one editor, and replacing or removing the
// instrument under the open editor lets go of it without an X error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <SDL.h>

#include "Tavrel/face/TavrelApp.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"
#include "platform/units/Lv2Unit.h"

#include <X11/Xlib.h>

namespace tavrel {
namespace {

namespace fs = std::filesystem;

int gXErrors = 0;
int countXError(Display* display, XErrorEvent* e) {
    ++gXErrors;
    char text[256];
    XGetErrorText(display, e->error_code, text, sizeof text);
    ADD_FAILURE() << "X error " << text << " in request " << int(e->request_code);
    return 0;
}

units::Lv2World& world() {
    static units::Lv2World w;  // LV2_PATH: the editor tests' bundle
    return w;
}

struct EditorWindow : ::testing::Test {
    fs::path dir;
    std::shared_ptr<defaults::UserDefaults> settings;
    Display* x = nullptr;

    void SetUp() override {
        if (!std::getenv("DISPLAY") || !(x = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display";
        XSetErrorHandler(countXError);
        gXErrors = 0;
        dir = fs::temp_directory_path() / ("tavrel-editor-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        paths::setRootForTesting(dir);
        settings = std::make_shared<defaults::UserDefaults>(dir / "defaults.json");
    }
    void TearDown() override {
        if (!x) return;
        XSync(x, False);
        EXPECT_EQ(gXErrors, 0);
        XCloseDisplay(x);
        paths::setRootForTesting({});
        fs::remove_all(dir);
        dispatch::mainQueue().discardAll();
    }
    // Frames until `done` holds: the editor opens from the main queue, the server answers in its
    // own time.
    static bool frames(ui::Application& loop, const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            loop.requestRedraw();
            loop.step(0.01);
            if (done()) return true;
        }
        return false;
    }
    std::vector<Window> children(Window w) {
        Window root, parent, *list = nullptr;
        unsigned n = 0;
        XSync(x, False);
        if (!XQueryTree(x, w, &root, &parent, &list, &n)) return {};
        std::vector<Window> out(list, list + n);
        if (list) XFree(list);
        return out;
    }
    XWindowAttributes geometry(Window w) {
        XWindowAttributes a{};
        XSync(x, False);
        XGetWindowAttributes(x, w, &a);
        return a;
    }
    // The test instrument, loaded as the picker would leave it.
    static void loadTestSynth(const std::shared_ptr<InstrumentHost>& host, ui::Application& loop) {
        auto made = units::Lv2Unit::instantiate(
            world(), {.uri = "urn:tavrel:test:editor-synth", .record = {}, .missingFeature = ""});
        ASSERT_TRUE(made.unit);
        host->unload();
        bool done = false;
        InstrumentHost::completeAUv3Load(
            host, host->loadGeneration.load(), [&](std::optional<std::string> error) { done = !error; }, 48000,
            {.id = "test", .name = "Editor Test Synth", .manufacturerName = "", .componentDescription = {}},
            [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); }, made.unit, std::nullopt);
        ASSERT_TRUE(frames(loop, [&] { return done; }));
    }
};

TEST_F(EditorWindow, TheTestInstrumentEmbedsKeepsItsSizeAndOneEditorAndGoesCleanly) {
    TavrelApp app(AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}});
    std::shared_ptr<InstrumentHost> host = app.services().engine().instrument;
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    loadTestSynth(host, loop);
    loop.openWindow("tavrel.instrument");
    InstWindowModel& model = app.instrumentWindow();
    ASSERT_TRUE(frames(loop, [&] { return model.shown() == InstWindowModel::Shown::editor; }));
    const auto native = loop.nativeWindowId("tavrel.instrument");
    if (!native) GTEST_SKIP() << "not on X11";
    const auto embedded = children(*native);
    ASSERT_EQ(embedded.size(), 1u) << "one editor window inside the instrument window";
    EXPECT_EQ(children(embedded[0]).size(), 1u) << "holding the UI's own";

    // An outside resize below the least size.
    const std::string resize = "xdotool windowsize " + std::to_string(*native) + " 100 100";
    ASSERT_EQ(std::system(resize.c_str()), 0);
    ASSERT_TRUE(frames(loop, [&] { return geometry(*native).width >= 420 && geometry(embedded[0]).width >= 420; }));
    EXPECT_GE(geometry(*native).height, 320);
    EXPECT_GE(geometry(embedded[0]).height, 320);

    // Hidden and shown again, as a window manager minimises and restores it.
    const UnitEditor* editor = model.editor().get();
    XUnmapWindow(x, *native);
    XSync(x, False);
    ASSERT_TRUE(frames(loop, [&] { return geometry(*native).map_state == IsUnmapped; }));
    XMapWindow(x, *native);
    XSync(x, False);
    ASSERT_TRUE(frames(loop, [&] { return geometry(*native).map_state == IsViewable; }));
    EXPECT_EQ(model.editor().get(), editor);
    EXPECT_EQ(children(*native), embedded);

    // Replaced by a built-in instrument: the editor and the old unit go.
    std::weak_ptr<units::AudioUnitV3> old = host->unit();
    host->unload();
    for (const auto& info : host->availableInstruments())
        if (info.name == "Synth") host->load(info, {}, {});
    ASSERT_TRUE(frames(loop, [&] { return model.shown() == InstWindowModel::Shown::placeholder; }));
    EXPECT_TRUE(children(*native).empty());
    EXPECT_TRUE(old.expired());

    // Opened again on the test instrument, then removed while the window is open.
    loop.closeWindow("tavrel.instrument");
    ASSERT_TRUE(frames(loop, [&] { return !loop.isOpen("tavrel.instrument"); }));
    loadTestSynth(host, loop);
    loop.openWindow("tavrel.instrument");
    ASSERT_TRUE(frames(loop, [&] { return model.shown() == InstWindowModel::Shown::editor; }));
    old = host->unit();
    host->unload();
    ASSERT_TRUE(frames(loop, [&] { return model.shown() == InstWindowModel::Shown::placeholder; }));
    EXPECT_TRUE(old.expired());
    const auto reopened = loop.nativeWindowId("tavrel.instrument");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(children(*reopened).empty());

    // Quit with the editor open: it goes before its parent does.
    loadTestSynth(host, loop);
    loop.closeWindow("tavrel.instrument");
    ASSERT_TRUE(frames(loop, [&] { return !loop.isOpen("tavrel.instrument"); }));
    loop.openWindow("tavrel.instrument");
    ASSERT_TRUE(frames(loop, [&] { return model.shown() == InstWindowModel::Shown::editor; }));
    loop.finish();
    EXPECT_FALSE(model.editor());
}

}  // namespace
}  // namespace tavrel
