// The looper bundle and the app's plug-in hosting check each other: the plug-in runs as an
// Lv2Unit, its own view opens through PluginEditor, and clicks on the view (XTest) drive the
// plug-in while blocks with input are rendered; the view's picture and the unit's outputs agree.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "TavrelLV2/LooperPorts.h"
#include "TavrelLV2/LooperTransportModel.h"
#include "platform/editors/PluginEditor.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Unit.h"
#include "platform/units/UnitHarness.h"
#include "tests/XProbe.h"

namespace tavrel {
namespace {

int xErrors = 0;
int countXError(Display*, XErrorEvent*) {
    ++xErrors;
    return 0;
}

class LooperEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !(x = XOpenDisplay(nullptr))) GTEST_SKIP() << "needs an X display";
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(x, &event, &error, &major, &minor));
        previousHandler = XSetErrorHandler(countXError);
        xErrors = 0;
        auto made = units::Lv2Unit::instantiate(world, {.uri = kLooperURI, .record = {}, .missingFeature = ""});
        ASSERT_TRUE(made.unit) << (made.error ? made.error->description : "");
        unit = std::dynamic_pointer_cast<units::Lv2Unit>(made.unit);
        ASSERT_TRUE(unit);
        ASSERT_FALSE(unit->allocateRenderResources());
    }
    void TearDown() override {
        if (!x) return;
        XSync(x, False);
        EXPECT_EQ(xErrors, 0) << "X errors";
        XSetErrorHandler(previousHandler);
        XCloseDisplay(x);
    }

    // One host frame: a block of input through the plug-in, then the editor's frame.
    void frame(editors::PluginEditor& editor) {
        units::testing::Stereo in{std::vector<float>(kBlock), std::vector<float>(kBlock)};
        for (uint32_t i = 0; i < kBlock; ++i) {
            in.l[i] = 0.5f * std::sin(0.01f * static_cast<float>(rendered + i));
            in.r[i] = in.l[i];
        }
        ASSERT_FALSE(units::testing::renderV3(*unit, in, kBlock).l.empty());
        rendered += kBlock;
        editor.idle();
    }
    // Frames until `done` holds: the view and the server answer in their own time.
    bool framesUntil(editors::PluginEditor& editor, const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            frame(editor);
            if (done()) return true;
            XSync(x, False);
            usleep(1000);
        }
        return false;
    }
    float output(uint32_t port) {
        float v = NAN;
        EXPECT_TRUE(unit->controlValue(port, &v));
        return v;
    }

    TransportLayout layout(Window view) {
        XWindowAttributes a{};
        XGetWindowAttributes(x, view, &a);
        return transportLayout(static_cast<float>(a.width), static_cast<float>(a.height));
    }
    bool shows(Window view, TransportButton button, const Color& c) {
        const LooperRect r = layout(view).buttons[static_cast<int>(button)];
        return tavrel::testing::showsColor(x, view, static_cast<int>(r.x) + 4, static_cast<int>(r.y) + 4, c.r, c.g,
                                           c.b);
    }
    void click(Window view, TransportButton button) {
        const LooperRect r = layout(view).buttons[static_cast<int>(button)];
        Window child;
        int rx, ry;
        XTranslateCoordinates(x, view, DefaultRootWindow(x), static_cast<int>(r.x + r.w / 2),
                              static_cast<int>(r.y + r.h / 2), &rx, &ry, &child);
        XTestFakeMotionEvent(x, DefaultScreen(x), rx, ry, CurrentTime);
        XTestFakeButtonEvent(x, Button1, True, CurrentTime);
        XTestFakeButtonEvent(x, Button1, False, CurrentTime);
        XSync(x, False);
    }

    static constexpr uint32_t kBlock = 512;
    units::Lv2World world;  // LV2_PATH: the build tree's bundle first
    std::shared_ptr<units::Lv2Unit> unit;
    Display* x = nullptr;
    XErrorHandler previousHandler = nullptr;
    uint64_t rendered = 0;
};

TEST_F(LooperEditorTest, ClicksOnTheViewRecordStopAndClearThePlugin) {
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 480, 140, 0, 0, 0);
    XMapRaised(x, parent);
    XSync(x, False);
    auto opened = editors::PluginEditor::open(unit, {.parent = parent, .title = "", .minWidth = 0, .minHeight = 0});
    ASSERT_EQ(opened.status, editors::EditorStatus::opened) << opened.reason;
    editors::PluginEditor& editor = *opened.editor;
    const Window view = editor.uiWindow();
    frame(editor);  // the plug-in remembers the command port's first value

    click(view, TransportButton::record);
    ASSERT_TRUE(framesUntil(editor, [&] { return output(portRecording) == 1.0f; })) << "the click reaches the plug-in";
    EXPECT_TRUE(framesUntil(editor, [&] { return shows(view, TransportButton::record, TRPalette::red); }))
        << "and its recording output comes back to light the button";
    for (int i = 0; i < 20; ++i) frame(editor);  // a take longer than the 0.1 s that is discarded

    click(view, TransportButton::stop);
    ASSERT_TRUE(framesUntil(editor, [&] { return output(portRecording) == 0.0f; }));
    EXPECT_EQ(output(portPlaying), 0.0f) << "stop ends recording and play together";
    EXPECT_TRUE(framesUntil(editor, [&] { return shows(view, TransportButton::record, TRPalette::panel); }));

    click(view, TransportButton::playForward);
    ASSERT_TRUE(framesUntil(editor, [&] { return output(portPosition) > 0.0f; })) << "the take loops";
    click(view, TransportButton::clear);
    ASSERT_TRUE(framesUntil(editor, [&] { return output(portPosition) == 0.0f; }));
    for (int i = 0; i < 20; ++i) frame(editor);
    EXPECT_EQ(output(portPosition), 0.0f) << "the loop is gone, not at its start";

    opened.editor.reset();
    XDestroyWindow(x, parent);
}

TEST_F(LooperEditorTest, TheViewsCommandPortIsNoControlOfTheCard) {
    // Ports marked not for a host's interface stay out of the parameters a card draws.
    for (const units::ParameterInfo& info : unit->parameterTree()) EXPECT_NE(info.name, "View command");
    EXPECT_FALSE(unit->parameterTree().empty()) << "the looper's settings are still there";
}

}  // namespace
}  // namespace tavrel
