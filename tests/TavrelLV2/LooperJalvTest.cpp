// The bundle in an outside host from end to end: jalv.gtk3 runs the plug-in on the JACK server
// and shows its view on the X display; clicks on the view record, loop and clear, as jalv's
// printed control outputs and the view's own picture show. Needs the JACK server and the X
// display that scripts/with-servers starts for it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "TavrelLV2/LooperPorts.h"
#include "TavrelLV2/LooperTransportModel.h"
#include "tests/XProbe.h"

namespace tavrel {
namespace {

// jalv.gtk3 with the looper, its standard output (line-buffered) read line by line.
class Jalv {
public:
    explicit Jalv(const std::string& name) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("stdbuf", "stdbuf", "-oL", JALV_GTK3_PROGRAM, "--print-controls", "-x", "-n", name.c_str(),
                   kLooperURI, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Jalv() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool running() const { return pid_ > 0 && out_ >= 0; }

    pid_t pid() const { return pid_; }

    // Reads lines until `done` holds for one; false when jalv ends first, or falls silent for a
    // minute (it prints the moving position 30 times a second, so only a hang is that quiet).
    bool readUntil(const std::function<bool(const std::string&)>& done) {
        for (;;) {
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                seen_ += line + "\n";
                if (done(line)) return true;
            }
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 60000) != 1) return false;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    // A printed control output "<symbol> = <value>".
    static std::optional<float> value(const std::string& line, const char* symbol) {
        const std::string prefix = std::string(symbol) + " = ";
        if (line.rfind(prefix, 0) != 0) return std::nullopt;
        return std::strtof(line.c_str() + prefix.size(), nullptr);
    }
    const std::string& seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;  // read but not yet split into lines
    std::string seen_;
};

std::string command(const std::string& line) {
    std::string out;
    FILE* p = popen((line + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

class LooperJalvTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
        if (command("jack_lsp").find("system:playback_1") == std::string::npos)
            GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // Windows of other clients come and go while the tree is walked: a vanished one is skipped.
        previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (!display) return;
        XCloseDisplay(display);
        XSetErrorHandler(previousHandler);
    }

    // The deepest window of the view's size under a top-level of this jalv process.
    Window findView(Window w, pid_t jalv, bool underJalv) {
        underJalv = underJalv || windowPid(w) == jalv;
        Window root, parent, *kids = nullptr;
        unsigned int n = 0;
        Window found = 0;
        if (XQueryTree(display, w, &root, &parent, &kids, &n)) {
            for (unsigned int i = 0; i < n && !found; ++i) found = findView(kids[i], jalv, underJalv);
        }
        if (kids) XFree(kids);
        if (found || !underJalv || n != 0) return found;
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return 0;
        return a.width == kLooperViewWidth && a.height == kLooperViewHeight ? w : 0;
    }

    long windowPid(Window w) {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
        if (pidAtom == None) return -1;
        Atom type;
        int format;
        unsigned long items, left;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) ==
                Success &&
            data && items == 1 && format == 32)
            pid = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return pid;
    }

    // A counted wait for something another process does on the display.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            usleep(10000);
        }
        return false;
    }

    bool showsColor(Window w, const LooperRect& r, const Color& c) {
        return tavrel::testing::showsColor(display, w, static_cast<int>(r.x) + 4, static_cast<int>(r.y) + 4, c.r, c.g,
                                           c.b);
    }

    // Raises the view's top-level, so the click cannot land on another program's window.
    void raise(Window w) {
        for (;;) {
            Window root, parent, *kids = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(display, w, &root, &parent, &kids, &n)) return;
            if (kids) XFree(kids);
            if (parent == root) break;
            w = parent;
        }
        XRaiseWindow(display, w);
    }

    void click(Window w, TransportButton button) {
        raise(w);
        const LooperRect r = transportLayout(kLooperViewWidth, kLooperViewHeight).buttons[static_cast<int>(button)];
        Window child;
        int x, y;
        XTranslateCoordinates(display, w, DefaultRootWindow(display), static_cast<int>(r.x + r.w / 2),
                              static_cast<int>(r.y + r.h / 2), &x, &y, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XTestFakeButtonEvent(display, Button1, True, CurrentTime);
        XTestFakeButtonEvent(display, Button1, False, CurrentTime);
        XSync(display, False);
    }

    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(LooperJalvTest, ClicksOnTheViewRecordLoopAndClear) {
    const std::string name = "tavrel-looper-" + std::to_string(getpid());
    Jalv jalv(name);
    ASSERT_TRUE(jalv.running());
    Window view = 0;
    ASSERT_TRUE(waitFor([&] { return (view = findView(DefaultRootWindow(display), jalv.pid(), false)) != 0; }))
        << "jalv shows the plug-in's own view";

    command("jack_connect system:capture_1 " + name + ":in_l");
    command("jack_connect system:capture_2 " + name + ":in_r");
    command("jack_connect " + name + ":out_l system:playback_1");
    const std::string graph = command("jack_lsp -c");
    EXPECT_NE(graph.find("system:capture_1\n   " + name + ":in_l"), std::string::npos) << graph;
    EXPECT_NE(graph.find(name + ":out_l\n   system:playback_1"), std::string::npos) << graph;

    const LooperRect record = transportLayout(kLooperViewWidth, kLooperViewHeight).buttons[0];
    click(view, TransportButton::record);
    ASSERT_TRUE(jalv.readUntil([](const std::string& l) { return Jalv::value(l, "recording") == 1.0f; }))
        << jalv.seen();
    EXPECT_TRUE(waitFor([&] { return showsColor(view, record, TRPalette::red); })) << "the record button lights";

    // A take of 0.1 s or less is discarded: let jalv report the recording output 30 more times
    // (it does so at 30 Hz) before stopping.
    int reports = 0;
    ASSERT_TRUE(jalv.readUntil([&](const std::string& l) { return Jalv::value(l, "recording") && ++reports == 30; }));
    click(view, TransportButton::record);
    ASSERT_TRUE(jalv.readUntil([](const std::string& l) { return Jalv::value(l, "recording") == 0.0f; }))
        << jalv.seen();
    float first = -1.0f;
    ASSERT_TRUE(jalv.readUntil([&](const std::string& l) {
        const std::optional<float> p = Jalv::value(l, "position");
        if (!p || *p <= 0.0f) return false;
        if (first < 0.0f) first = *p;
        return *p != first;
    })) << "the take loops: its position moves\n"
        << jalv.seen();
    EXPECT_TRUE(waitFor([&] { return showsColor(view, record, TRPalette::panel); }));

    click(view, TransportButton::clear);
    ASSERT_TRUE(jalv.readUntil([](const std::string& l) { return Jalv::value(l, "position") == 0.0f; })) << jalv.seen();
}

}  // namespace
}  // namespace tavrel
