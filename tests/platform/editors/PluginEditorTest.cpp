// Plug-in editors in real X windows, with the test bundle's Xlib UI (its window name shows the
// last value it heard; a ClientMessage makes it write). Every X error of the process, ours, the
// editor's or the UI's connection, is counted and must stay at zero.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/editors/PluginEditor.h"
#include "platform/log/Log.h"
#include "platform/units/FakeUnits.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Unit.h"
#include "tests/XProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrel::editors {
namespace {

constexpr const char* kGain = "urn:tavrel:test:editor-gain";

int gXErrors = 0;
int countXError(Display* display, XErrorEvent* e) {
    ++gXErrors;
    char text[256];
    XGetErrorText(display, e->error_code, text, sizeof text);
    ADD_FAILURE() << "X error " << text << " in request " << int(e->request_code) << " on " << e->resourceid;
    return 0;
}

units::Lv2World& world() {
    static units::Lv2World w;  // LV2_PATH: the test bundle's folder, then the tests' catalogue
    return w;
}

// Straight from the world, listed or not: eg-sampler is neither an effect nor an instrument to
// the catalogue, but its Gtk-only UI is the case wanted.
std::shared_ptr<units::AudioUnitV3> instantiate(const std::string& uri) {
    auto made = units::Lv2Unit::instantiate(world(), {.uri = uri, .record = {}, .missingFeature = ""});
    EXPECT_TRUE(made.unit) << uri << ": " << (made.error ? made.error->description : "");
    return made.unit;
}

struct Editors : ::testing::Test {
    Display* x = nullptr;  // the test's own connection, as another client sees the windows
    std::shared_ptr<units::AudioUnitV3> gain;
    int survivedBefore = 0;
    bool errorsExpected = false;  // the plug-in's own UI errs; the test asks only that we survive

    void SetUp() override {
        if (!std::getenv("DISPLAY") || !(x = XOpenDisplay(nullptr))) GTEST_SKIP() << "no X display";
        XSetErrorHandler(countXError);
        gXErrors = 0;
        survivedBefore = survivedXErrors();
        gain = instantiate(kGain);
        ASSERT_TRUE(gain);
    }
    void TearDown() override {
        if (!x) return;
        XSync(x, False);
        // Editors put their own handler in place, which counts what it survives.
        if (!errorsExpected) {
            EXPECT_EQ(gXErrors + survivedXErrors() - survivedBefore, 0) << "X errors";
        }
        XCloseDisplay(x);
    }

    // Runs frames of `editor` until `done` holds; the UI and the server answer in their own time.
    static bool frames(PluginEditor& editor, const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            editor.idle();
            if (done()) return true;
            usleep(200);
        }
        return false;
    }
    std::string name(unsigned long window) { return tavrel::testing::windowName(x, window); }
    std::vector<Window> children(Window w) { return tavrel::testing::childWindows(x, w); }
    XWindowAttributes geometry(Window w) { return tavrel::testing::windowGeometry(x, w); }
    void sendWrite(unsigned long uiWindow, long port, long size, long protocol, float value) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = uiWindow;
        e.xclient.message_type = XInternAtom(x, "TAVREL_TEST_WRITE", False);
        e.xclient.format = 32;
        unsigned int bits;
        std::memcpy(&bits, &value, sizeof bits);
        e.xclient.data.l[0] = port;
        e.xclient.data.l[1] = size;
        e.xclient.data.l[2] = protocol;
        e.xclient.data.l[3] = long(bits);
        XSendEvent(x, uiWindow, False, 0, &e);
        XSync(x, False);
    }
    float value(uint64_t address) {
        float v = NAN;
        gain->parameterValue(address, &v);
        return v;
    }
    Window parentWindow(int w, int h) {
        const Window p = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, w, h, 0, 0, 0);
        XMapWindow(x, p);
        XSync(x, False);
        return p;
    }
};

TEST_F(Editors, EmbedsAsAChildThatFillsItsParentButNeverBelowItsLeastSize) {
    const Window parent = parentWindow(600, 400);
    auto opened = PluginEditor::open(gain, {.parent = parent, .title = "", .minWidth = 420, .minHeight = 320});
    ASSERT_EQ(opened.status, EditorStatus::opened) << opened.reason;
    PluginEditor& editor = *opened.editor;
    EXPECT_EQ(children(parent), std::vector<Window>{editor.window()});
    EXPECT_EQ(children(editor.window()), std::vector<Window>{editor.uiWindow()});
    EXPECT_EQ(geometry(editor.window()).width, 600);
    EXPECT_EQ(geometry(editor.uiWindow()).height, 400) << "the UI takes the size through its ui:resize";

    XResizeWindow(x, parent, 100, 100);  // as `xdotool windowsize` would
    XSync(x, False);
    ASSERT_TRUE(frames(editor, [&] { return geometry(editor.window()).width == 420; }));
    EXPECT_EQ(geometry(editor.window()).height, 320);
    EXPECT_EQ(geometry(editor.uiWindow()).width, 420);
    XResizeWindow(x, parent, 700, 500);
    XSync(x, False);
    ASSERT_TRUE(frames(editor, [&] { return geometry(editor.uiWindow()).width == 700; }));

    opened.editor.reset();
    EXPECT_TRUE(children(parent).empty()) << "closing removes both windows";
    XDestroyWindow(x, parent);
}

TEST_F(Editors, ValuesCrossBothWaysAndTheUIHearsWhatTheUnitClamped) {
    auto opened = PluginEditor::open(gain, {.parent = std::nullopt, .title = "Gain"});
    ASSERT_EQ(opened.status, EditorStatus::opened) << opened.reason;
    PluginEditor& editor = *opened.editor;
    const unsigned long ui = editor.uiWindow();

    gain->setParameterValue(0, 0.75f);
    EXPECT_TRUE(frames(editor, [&] { return name(ui) == "0=0.75"; })) << name(ui);

    sendWrite(ui, 0, sizeof(float), 0, 1.5f);
    EXPECT_TRUE(frames(editor, [&] { return value(0) == 1.5f; }));
    sendWrite(ui, 0, sizeof(float), 0, 5.0f);
    EXPECT_TRUE(frames(editor, [&] { return name(ui) == "0=2"; })) << "clamped to the maximum, and told so";
    EXPECT_EQ(value(0), 2.0f);

    // A control output, copied out after each run, reaches the UI on the next frame.
    ASSERT_FALSE(gain->allocateRenderResources());
    float in[64], outL[64], outR[64];
    std::fill_n(in, 64, 0.25f);
    audio::AudioBuffer buffers[2] = {{1, sizeof outL, outL}, {1, sizeof outR, outR}};
    audio::AudioBufferList out{2, buffers};
    units::PullInputBlock pull{[](void* c, uint32_t frames, int64_t, audio::AudioBufferList* list) -> audio::OSStatus {
                                   for (uint32_t b = 0; b < list->numberBuffers; ++b)
                                       std::memcpy(list->buffers[b].data, c, frames * sizeof(float));
                                   return audio::noErr;
                               },
                               in};
    ASSERT_EQ(gain->render(64, 0, &out, &pull), audio::noErr);
    EXPECT_TRUE(frames(editor, [&] { return name(ui) == "1=0.5"; })) << name(ui);
}

TEST_F(Editors, WhatTheUIWritesIsCheckedAsOutsideInput) {
    auto opened = PluginEditor::open(gain, {.parent = std::nullopt, .title = "Gain"});
    ASSERT_EQ(opened.status, EditorStatus::opened) << opened.reason;
    PluginEditor& editor = *opened.editor;
    log::Capture console;
    const uint32_t eventTransfer = world().urids().map("http://lv2plug.in/ns/ext/atom#eventTransfer");
    struct Case {
        const char* what;
        uint32_t port, size, protocol;
        float value, expected;  // the gain afterwards; it starts at 1
    };
    // clang-format off
    const Case cases[] = {
        {"a control input",                  0,  4, 0,                    0.5f,     0.5f},
        {"unknown port",                     99, 4, 0,                    0.25f,    1.0f},
        {"control output",                   1,  4, 0,                    0.25f,    1.0f},
        {"audio input",                      2,  4, 0,                    0.25f,    1.0f},
        {"larger than a float",              0,  8, 0,                    0.25f,    1.0f},
        {"smaller than a float",             0,  2, 0,                    0.25f,    1.0f},
        {"an event protocol",                0,  4, eventTransfer,        0.25f,    1.0f},
        {"again in a protocol: logged once", 0,  4, eventTransfer + 1000, 0.25f,    1.0f},
        {"infinite",                         0,  4, 0,                    INFINITY, 1.0f},
        {"not a number",                     0,  4, 0,                    NAN,      1.0f},
        {"above the range",                  0,  4, 0,                    9.0f,     2.0f},
        {"below the range",                  0,  4, 0,                    -1.0f,    0.0f},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gain->setParameterValue(0, 1.0f);
        unsigned char buffer[8] = {};
        std::memcpy(buffer, &c.value, sizeof c.value);
        editor.portWrite(c.port, c.size, c.protocol, buffer);
        EXPECT_EQ(value(0), c.expected);
    }
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"[Editor] urn:tavrel:test:editor-gain writes in protocol "
                                       "http://lv2plug.in/ns/ext/atom#eventTransfer, which Tavrel does not pass on"});
}

TEST_F(Editors, ATopLevelEditorIsTitledClosesOnRequestAndLeavesNothingBehind) {
    const long heldBefore = gain.use_count();
    auto opened = PluginEditor::open(gain, {.parent = std::nullopt, .title = "Slot 2 · Gain"});
    ASSERT_EQ(opened.status, EditorStatus::opened) << opened.reason;
    PluginEditor& editor = *opened.editor;
    const unsigned long window = editor.window(), ui = editor.uiWindow();
    const auto top = children(DefaultRootWindow(x));
    EXPECT_NE(std::find(top.begin(), top.end(), window), top.end());
    EXPECT_EQ(geometry(window).width, 320) << "the window takes the UI's size";
    EXPECT_EQ(gain.use_count(), heldBefore + 1) << "the editor holds its unit";

    // The window manager's close button.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    XSendEvent(x, window, False, 0, &e);
    XSync(x, False);
    EXPECT_TRUE(frames(editor, [&] { return editor.closed(); }));

    opened.editor.reset();
    const auto after = children(DefaultRootWindow(x));
    EXPECT_EQ(std::find(after.begin(), after.end(), window), after.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), ui), after.end());
    EXPECT_EQ(gain.use_count(), heldBefore);
}

TEST_F(Editors, AnEditorOutlivingItsHostsHoldOnItsUnitStillWorks) {
    auto opened = PluginEditor::open(gain, {.parent = std::nullopt, .title = "Gain"});
    ASSERT_EQ(opened.status, EditorStatus::opened) << opened.reason;
    std::weak_ptr<units::AudioUnitV3> watched = gain;
    gain.reset();  // the slot was emptied under the open editor
    ASSERT_FALSE(watched.expired());
    PluginEditor& editor = *opened.editor;
    sendWrite(editor.uiWindow(), 0, sizeof(float), 0, 0.5f);
    float v = 0;
    EXPECT_TRUE(frames(editor, [&] { return watched.lock()->parameterValue(0, &v) && v == 0.5f; }));
    opened.editor.reset();
    EXPECT_TRUE(watched.expired());
}

// x42's editors (Debian's x42-plugins) make their window on a connection of their own, which
// they may not have flushed when we first ask about it; most asked that way used to end the
// process with BadWindow, and the second editor of one UI crashed in GLib. Each opens again and
// again, on its own and embedded, draws, and closes in each way an outside client can close it:
// destroying the window (xdotool windowclose) or killing the editor's connection (xdotool
// windowkill). The process goes on and the editor reports closed.
TEST_F(Editors, X42EditorsOpenAndCloseFromOutsideWithoutEndingTheProcess) {
    errorsExpected = true;
    XSetErrorHandler(nullptr);  // Xlib's own, which ends the process, as the app starts with
    static const char* const kPlugins[] = {
        "http://gareus.org/oss/lv2/fil4#stereo",
        "http://gareus.org/oss/lv2/dpl#stereo",
    };
    enum class Close { wmDelete, destroyWindow, destroyParent, killClient };
    struct Case {
        const char* what;
        bool embedded;
        Close close;
    };
    const Case cases[] = {
        {"window manager's close", false, Close::wmDelete},
        {"window destroyed from outside", false, Close::destroyWindow},
        {"connection killed from outside", false, Close::killClient},
        {"embedded, its parent destroyed", true, Close::destroyParent},
    };
    int found = 0;
    for (const char* uri : kPlugins) {
        auto made = units::Lv2Unit::instantiate(world(), {.uri = uri, .record = {}, .missingFeature = ""});
        if (!made.unit) continue;
        ++found;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(uri) + ", " + c.what);
            const Window parent = c.embedded ? parentWindow(600, 400) : 0;
            auto opened = PluginEditor::open(
                made.unit,
                {.parent = c.embedded ? std::optional<unsigned long>(parent) : std::nullopt, .title = "x42"});
            ASSERT_EQ(opened.status, EditorStatus::opened) << opened.reason;
            PluginEditor& editor = *opened.editor;
            for (int i = 0; i < 20; ++i) editor.idle();
            EXPECT_FALSE(editor.closed());
            switch (c.close) {
                case Close::wmDelete: {
                    XEvent e{};
                    e.xclient.type = ClientMessage;
                    e.xclient.window = editor.window();
                    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
                    XSendEvent(x, editor.window(), False, 0, &e);
                    break;
                }
                case Close::destroyWindow: XDestroyWindow(x, editor.window()); break;
                case Close::destroyParent: XDestroyWindow(x, parent); break;
                case Close::killClient: XKillClient(x, editor.window()); break;
            }
            XSync(x, False);
            EXPECT_TRUE(frames(editor, [&] { return editor.closed(); }));
            opened.editor.reset();
            XSync(x, False);
        }
    }
    if (found == 0) GTEST_SKIP() << "x42's plug-ins are not installed (Debian package x42-plugins)";
}

TEST_F(Editors, UnitsWithoutAnX11UIOpenNothing) {
    struct Case {
        const char* what;
        std::shared_ptr<units::AudioUnitV3> unit;
        EditorStatus status;
    };
    const Case cases[] = {
        {"not an LV2 plug-in", units::fakeComponent("Fake", 1, true, {}).makeV3().unit, EditorStatus::notLv2},
        {"no UI (mda)", instantiate("http://drobilla.net/plugins/mda/Delay"), EditorStatus::noUI},
        {"a Gtk UI only (eg-sampler)", instantiate("http://lv2plug.in/plugins/eg-sampler"),
         EditorStatus::unsupportedUI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.unit);
        const auto opened = PluginEditor::open(c.unit, {});
        EXPECT_EQ(opened.status, c.status) << opened.reason;
        EXPECT_FALSE(opened.editor);
        EXPECT_FALSE(opened.reason.empty());
    }
}

}  // namespace
}  // namespace tavrel::editors
