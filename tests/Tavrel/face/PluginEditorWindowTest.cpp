// The instrument's own editor in the app's real instrument window under Xvfb: the test bundle's
// instrument embeds as a child of the window, the window keeps its least size against an outside
// resize, hiding and showing it again keeps the one editor, and replacing or removing the
// instrument under the open editor lets go of it without an X error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <SDL.h>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/face/FXScreens.h"
#include "Tavrel/face/PluginEditors.h"
#include "Tavrel/face/TavrelApp.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/editors/PluginEditor.h"
#include "platform/paths/Paths.h"
#include "platform/units/Lv2Unit.h"
#include "tests/XProbe.h"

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
    int survivedBefore = 0;
    bool errorsExpected = false;  // windows are destroyed under the app: its own requests fail

    void SetUp() override {
        if (!std::getenv("DISPLAY") || !(x = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display";
        XSetErrorHandler(countXError);
        gXErrors = 0;
        survivedBefore = editors::survivedXErrors();
        dir = fs::temp_directory_path() / ("tavrel-editor-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        paths::setRootForTesting(dir);
        settings = std::make_shared<defaults::UserDefaults>(dir / "defaults.json");
    }
    void TearDown() override {
        if (!x) return;
        XSync(x, False);
        // The app puts its own handler in place, which counts what it survives.
        if (!errorsExpected) {
            EXPECT_EQ(gXErrors + editors::survivedXErrors() - survivedBefore, 0);
        }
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
    std::vector<Window> children(Window w) { return tavrel::testing::childWindows(x, w); }
    XWindowAttributes geometry(Window w) { return tavrel::testing::windowGeometry(x, w); }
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
    std::shared_ptr<InstrumentHost> host = app.services().engine().instrument();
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
    EXPECT_EQ(geometry(embedded[0]).y, 0) << "filling the window from its top: no bar above it";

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

// The instrument window, which has no bar of its own, closes by Escape, and a close by another client
// (the window destroyed under the app, as xdotool windowclose does) closes only it: the app goes
// on and opens it again, its editor with it.
TEST_F(EditorWindow, TheInstrumentWindowClosesByEscapeAndAnOutsideCloseEndsOnlyIt) {
    errorsExpected = true;
    TavrelApp app(AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}});
    std::shared_ptr<InstrumentHost> host = app.services().engine().instrument();
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    loadTestSynth(host, loop);
    InstWindowModel& model = app.instrumentWindow();
    const auto open = [&] {
        loop.openWindow("tavrel.instrument");
        return frames(loop, [&] { return model.shown() == InstWindowModel::Shown::editor; });
    };
    const auto closed = [&] { return frames(loop, [&] { return !loop.isOpen("tavrel.instrument"); }); };

    ASSERT_TRUE(open());
    const auto native = loop.nativeWindowId("tavrel.instrument");
    if (!native) GTEST_SKIP() << "not on X11";
    // Escape, as the window's keyboard input.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == "Instrument")
            key.key.windowID = id;
    key.key.state = SDL_PRESSED;
    key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    key.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&key);  // held over the next frame, as a finger holds it
    ASSERT_TRUE(closed()) << "Escape";
    key.type = SDL_KEYUP;
    key.key.state = SDL_RELEASED;
    SDL_PushEvent(&key);
    EXPECT_FALSE(model.editor());

    // Destroyed by another client.
    ASSERT_TRUE(open());
    XDestroyWindow(x, *loop.nativeWindowId("tavrel.instrument"));
    XSync(x, False);
    ASSERT_TRUE(closed()) << "an outside close";
    EXPECT_FALSE(model.editor());
    EXPECT_TRUE(loop.isOpen(""));
    EXPECT_TRUE(loop.step(0.01)) << "the app goes on";
    ASSERT_TRUE(open()) << "and opens the window again";
    EXPECT_EQ(children(*loop.nativeWindowId("tavrel.instrument")).size(), 1u);
    loop.finish();
}

}  // namespace
}  // namespace tavrel

namespace tavrel {
namespace {

// What `xwininfo -root -tree` lists, as a new user's window manager would see it.
std::string windowTree() {
    std::string out;
    if (FILE* p = ::popen("xwininfo -root -tree", "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

bool listsDragonfly(const std::string& tree) {
    std::string lower = tree;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("dragonfly") != std::string::npos;
}

// Dragonfly Hall Reverb's own editor (a DPF UI drawn with OpenGL) from the effect card's full-UI
// button: a top-level window titled with the slot's name, gone after "Done"; and its window's
// close button closes the sheet.
TEST(EffectEditorWindow, DragonflyHallReverbOpensInItsOwnWindowAndGoesWithDone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    constexpr const char* kDragonfly = "https://github.com/michaelwillis/dragonfly-reverb";
    if (!fs::exists("/usr/lib/lv2/DragonflyHallReverb.lv2")) GTEST_SKIP() << "dragonfly-reverb-lv2 is not installed";
    testing::ChainFixture f;
    units::Lv2World& lv2 = world();
    auto made = units::Lv2Unit::instantiate(lv2, {.uri = kDragonfly, .record = {}, .missingFeature = ""});
    ASSERT_TRUE(made.unit) << (made.error ? made.error->description : "");
    bool installed = false;
    f.chain->installAUv3(
        0, f.chain->loadGenerations[0], [&](std::optional<std::string> e) { installed = !e; }, 48000,
        {.id = kDragonfly, .name = "Dragonfly Hall Reverb", .manufacturerName = "", .componentDescription = {}},
        made.unit, std::nullopt);
    ASSERT_TRUE(installed);
    ASSERT_FALSE(listsDragonfly(windowTree()));

    FXChainModel sheet(
        *f.chain, 0, [] { return 48000.0; }, {}, dispatch::mainQueue(), pluginEditorRequest());
    ui::Application loop(ui::mainQueueHooks());
    ui::WindowGroup window;
    window.title = "Tavrel";
    window.defaultWidth = 640;
    window.defaultHeight = 760;
    window.content = [&] { drawFXChainSheet(sheet, {}); };
    loop.addWindowGroup(std::move(window));
    ASSERT_TRUE(loop.start());
    auto frames = [&](const std::function<bool()>& done) { return EditorWindow::frames(loop, done); };

    sheet.card(0).openFullUI();  // the card's full-UI button
    ASSERT_TRUE(frames([&] { return sheet.fullUI() && sheet.fullUI()->shown() != EditorSlot::Shown::waiting; }));
    ASSERT_EQ(sheet.fullUI()->shown(), EditorSlot::Shown::editor);
    EXPECT_EQ(sheet.fullUI()->title(), "Dragonfly Hall Reverb");
    EXPECT_TRUE(listsDragonfly(windowTree())) << windowTree();

    sheet.fullUISlot.reset();  // what "Done" does
    ASSERT_TRUE(frames([&] { return !sheet.fullUI(); }));
    EXPECT_FALSE(listsDragonfly(windowTree())) << windowTree();

    // Opened again, then closed from its own window's close button: the sheet closes with it.
    sheet.card(0).openFullUI();
    ASSERT_TRUE(frames([&] { return sheet.fullUI() && sheet.fullUI()->shown() == EditorSlot::Shown::editor; }));
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    std::vector<Window> titled;
    {
        Window root, parent, *list = nullptr;
        unsigned n = 0;
        XQueryTree(x, DefaultRootWindow(x), &root, &parent, &list, &n);
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            if (XFetchName(x, list[i], &name) && name && std::string(name) == "Dragonfly Hall Reverb")
                titled.push_back(list[i]);
            if (name) XFree(name);
        }
        if (list) XFree(list);
    }
    ASSERT_EQ(titled.size(), 1u);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = titled[0];
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    XSendEvent(x, titled[0], False, 0, &e);
    XSync(x, False);
    ASSERT_TRUE(frames([&] { return !sheet.fullUI() && !sheet.fullUISlot; }));
    EXPECT_FALSE(listsDragonfly(windowTree()));
    XCloseDisplay(x);
    loop.finish();
}

}  // namespace
}  // namespace tavrel
