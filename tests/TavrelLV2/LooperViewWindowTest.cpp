// The looper's X11 view loaded from its bundle the way a host loads it, on the test's X display:
// embedded under a parent, it shows the ports it is told, a click sends a command word, and
// cleanup takes its window away without an X error.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <lv2/ui/ui.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "BuildTree.h"
#include "TavrelLV2/LooperPorts.h"
#include "TavrelLV2/LooperTransportModel.h"

namespace tavrel {
namespace {

// Drives the view purely through the LV2 UI C interface: the fixture loads the library, takes its
// descriptor and idle interface, and opens a second X connection of its own. Through that
// connection the tests read pixels and the window tree and send fake pointer input, while Host
// collects what the view calls back with. The view does its work inside idle, so a test changes
// something, then pumps idleUntil until the effect can be seen. Xlib's error handler is shared by
// the whole process, so xErrors gathers errors from the view's connection as well as the test's.
int xErrors = 0;
// Xlib's default handler ends the process on a protocol error. Counting instead lets a test run on
// and compare the total with 0; Xlib ignores the return value.
int countError(Display*, XErrorEvent*) {
    ++xErrors;
    return 0;
}

// What the view wrote, and the size it asked for.
struct Host {
    std::vector<PortWrite> writes;
    int width = 0, height = 0;

    // The controller is the Host given to instantiate. Protocol 0 means one plain float, and a
    // failed ASSERT leaves this callback before anything is recorded, so a malformed write never
    // reaches `writes`.
    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
        ASSERT_EQ(size, sizeof(float));
        ASSERT_EQ(protocol, 0u);
        float v;
        std::memcpy(&v, buffer, sizeof v);
        static_cast<Host*>(c)->writes.push_back({port, v});
    }
    static int resize(LV2UI_Feature_Handle h, int w, int hgt) {
        static_cast<Host*>(h)->width = w;
        static_cast<Host*>(h)->height = hgt;
        return 0;
    }
};

class LooperViewWindowTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown still runs, so
    // the members must stay null until they are really set.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
        // RTLD_NOW turns an unresolved symbol into a failure here rather than at a later call, and
        // RTLD_LOCAL keeps the library's symbols apart from the test program's.
        library = dlopen(testing::inBuildTree(LOOPER_UI_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        ASSERT_STREQ(descriptor->URI, kLooperUIURI);
        idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        previousHandler = XSetErrorHandler(countError);
        // The counter is a global, so what an earlier test left in it must be dropped.
        xErrors = 0;
    }
    void TearDown() override {
        if (display) {
            // Errors still on their way must reach countError before the previous handler is put
            // back.
            XSync(display, False);
            XSetErrorHandler(previousHandler);
            XCloseDisplay(display);
        }
        // The descriptor and the idle interface point into the library, so it is unloaded last.
        if (library) dlclose(library);
    }

    // A parent of 0 asks for a top-level window by leaving the parent feature out of the list. The
    // same Host serves as resize handle and as controller, so both callbacks can cast back to it.
    LV2UI_Handle open(Host& host, Window parent, Window* widget) {
        LV2UI_Resize resize{&host, &Host::resize};
        // The window id travels as the pointer value itself; nothing is pointed to.
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        const LV2_Feature* withParent[] = {&parentFeature, &resizeFeature, nullptr};
        const LV2_Feature* topLevel[] = {&resizeFeature, nullptr};
        // An X11 UI hands back its window id in this pointer-typed value, hence the cast through
        // uintptr_t below.
        LV2UI_Widget w = nullptr;
        LV2UI_Handle ui = descriptor->instantiate(descriptor, kLooperURI, "", &Host::write, &host, &w,
                                                  parent ? withParent : topLevel);
        *widget = static_cast<Window>(reinterpret_cast<uintptr_t>(w));
        return ui;
    }

    // Calls the view's idle until `done` holds: a counted wait for events crossing two
    // connections to the server.
    bool idleUntil(LV2UI_Handle ui, const std::function<bool(int)>& done) {
        // With a sleep of 1 ms a round, this gives up after at least 5 seconds. `done` receives
        // the status idle has just returned.
        for (int i = 0; i < 5000; ++i) {
            if (done(idle->idle(ui))) return true;
            XSync(display, False);
            usleep(1000);
        }
        return false;
    }

    // Reads back one pixel as red, green, blue, or -1 in all three if the server refuses, which
    // also counts in xErrors. The shifts expect 8 bits a channel with red on top: 0xC0392B gives
    // 192, 57, 43.
    std::array<int, 3> pixel(Window w, int x, int y) {
        XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1};
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }
    // Within one step per channel of the colour (cairo rounds through 16 bits).
    static bool near(std::array<int, 3> a, const Color& c) {
        const std::array<int, 3> b = rgb(c);
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 1) return false;
        return true;
    }
    // Rounds to the nearest step: a channel of 0.5 is 127.5 and becomes 128, so near accepts 127
    // to 129.
    static std::array<int, 3> rgb(const Color& c) {
        return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
                static_cast<int>(std::lround(c.b * 255))};
    }
    std::vector<Window> children(Window w) {
        Window root, parent, *list = nullptr;
        unsigned int n = 0;
        std::vector<Window> out;
        if (XQueryTree(display, w, &root, &parent, &list, &n)) out.assign(list, list + n);
        if (list) XFree(list);
        return out;
    }
    // XTest moves the real pointer in screen coordinates, so the window's coordinates are
    // translated to the root first. The server then delivers the press and release to whatever
    // window lies under the pointer.
    void click(Window w, float x, float y) {
        Window child;
        int rx, ry;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), static_cast<int>(x), static_cast<int>(y), &rx,
                              &ry, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
        XTestFakeButtonEvent(display, Button1, True, CurrentTime);
        XTestFakeButtonEvent(display, Button1, False, CurrentTime);
        XSync(display, False);
    }

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(LooperViewWindowTest, EmbeddedViewShowsThePortsSendsCommandsAndLeavesCleanly) {
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 300, 0, 0, 0);
    XMapWindow(display, parent);
    // The view uses its own connection, so the parent must exist on the server before its id is
    // handed over.
    XSync(display, False);

    Host host;
    Window window = 0;
    LV2UI_Handle ui = open(host, parent, &window);
    ASSERT_NE(ui, nullptr);
    // Equality with a list of one also proves that the view adds no other child to the parent.
    EXPECT_EQ(children(parent), std::vector<Window>{window});
    EXPECT_EQ(host.width, 480);
    EXPECT_EQ(host.height, 140);

    // What a host sends after instantiation: every control port's value, the command port too.
    const float lastWord = LooperCommand{.sequence = 7, .action = LooperAction::recordOn}.word();
    const std::pair<uint32_t, float> ports[] = {{portRecording, 1.0f}, {portPlaying, 1.0f},
                                                {portReversed, 0.0f},  {portMonitoring, 1.0f},
                                                {portPosition, 0.5f},  {portUICommand, lastWord}};
    for (const auto& [port, value] : ports) descriptor->port_event(ui, port, sizeof(float), 0, &value);
    // Read as a float, this would turn recording off, and the red button awaited below would not
    // appear.
    const float wrongSize[2] = {0.0f, 0.0f};
    descriptor->port_event(ui, portRecording, sizeof wrongSize, 0, wrongSize);  // ignored

    const TransportLayout layout = transportLayout(480, 140);
    const LooperRect& record = layout.buttons[static_cast<int>(TransportButton::record)];
    ASSERT_TRUE(idleUntil(ui, [&](int) {
        return near(pixel(window, static_cast<int>(record.x) + 4, static_cast<int>(record.y) + 4), TRPalette::red);
    })) << "the record button shows red while the recording output is on";
    // With the position at 0.5 the filled part of the track ends somewhere between these two
    // points, 100 and 300 pixels in.
    EXPECT_TRUE(near(pixel(window, static_cast<int>(layout.track.x) + 100, static_cast<int>(layout.track.y) + 3),
                     TRPalette::text));
    EXPECT_TRUE(near(pixel(window, static_cast<int>(layout.track.x) + 300, static_cast<int>(layout.track.y) + 3),
                     TRPalette::panel));

    const LooperRect& stop = layout.buttons[static_cast<int>(TransportButton::stop)];
    click(window, stop.x + stop.w / 2, stop.y + stop.h / 2);
    ASSERT_TRUE(idleUntil(ui, [&](int) { return !host.writes.empty(); }));
    const float stopWord = LooperCommand{.sequence = 8, .action = LooperAction::stop}.word();
    // One click gives exactly one write, and the port events before it gave none. Its sequence is
    // 8 because the view counts on from the 7 the host sent.
    EXPECT_EQ(host.writes, std::vector<PortWrite>{(PortWrite{portUICommand, stopWord})});

    // A second instance has a connection of its own: closing one leaves the other drawing.
    Host other;
    Window otherWindow = 0;
    LV2UI_Handle second = open(other, parent, &otherWindow);
    ASSERT_NE(second, nullptr);
    descriptor->cleanup(ui);
    // The tree is read straight after cleanup, so the window must be gone from the server when
    // cleanup returns.
    EXPECT_EQ(children(parent), std::vector<Window>{otherWindow});
    // This instance was sent no port values, so its record button has the panel colour.
    EXPECT_TRUE(idleUntil(second, [&](int) {
        return near(pixel(otherWindow, static_cast<int>(record.x) + 4, static_cast<int>(record.y) + 4),
                    TRPalette::panel);
    }));
    descriptor->cleanup(second);
    EXPECT_TRUE(children(parent).empty());
    // The parent goes last: destroying it destroys its children too, and a view still open would
    // then be using a dead window.
    XDestroyWindow(display, parent);
    XSync(display, False);
    EXPECT_EQ(xErrors, 0);
}

TEST_F(LooperViewWindowTest, TopLevelViewEndsWhenItsWindowIsClosed) {
    Host host;
    Window window = 0;
    LV2UI_Handle ui = open(host, 0, &window);
    ASSERT_NE(ui, nullptr);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(display, window, &name));
    EXPECT_STREQ(name, "Tavrel Looper");
    XFree(name);
    EXPECT_EQ(idle->idle(ui), 0);

    // Builds the message a window manager sends when the user closes a window: WM_PROTOCOLS in
    // format 32, with WM_DELETE_WINDOW as its first item.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    // With an empty event mask the server sends the event to the client that created the window,
    // which is the view's connection.
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
    // Idle returned 0 while the window was open; nonzero is the view's request to be closed, and
    // cleanup remains the host's call.
    EXPECT_TRUE(idleUntil(ui, [](int status) { return status != 0; })) << "the host is told to close the view";
    descriptor->cleanup(ui);
    XSync(display, False);
    EXPECT_EQ(xErrors, 0);
}

}  // namespace
}  // namespace tavrel
