#include "platform/ui/Application.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/FrameDamage.h"
#include "platform/ui/ImageTexture.h"
#include "platform/ui/InputBatch.h"
#include "platform/ui/UiContext.h"
#include "platform/ui/WindowState.h"

namespace tavrel::ui {

// [SECTION] Windows
// [SECTION] Pumping and routing
// [SECTION] Drawing
// [SECTION] Loop

namespace {
Application* gShared = nullptr;
constexpr double kNever = std::numeric_limits<double>::infinity();

// Taken while the process's statics are set up, before main: the start-up benchmark's zero.
const auto gProcessStart = std::chrono::steady_clock::now();

// TAVREL_EXIT_AFTER_FIRST_FRAME=1: say how long the first frame took to reach the screen, then
// quit (bench/app_start_bench).
bool exitAfterFirstFrame() {
    static const bool on = [] {
        const char* value = SDL_getenv("TAVREL_EXIT_AFTER_FIRST_FRAME");
        return value && *value && std::string(value) != "0";
    }();
    return on;
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Frames run through ImGui, and frames that reached the screen, by every window of the process.
std::atomic<std::uint64_t> gFramesBuilt{0};
std::atomic<std::uint64_t> gFramesShown{0};

// TAVREL_FRAME_STATS=1: each SIGUSR1 prints "frames built B shown S" on standard output
// (bench/app_idle_cpu reads it at the start and the end of its span).
void printFrameStats(int) {
    char line[64] = "frames built ";
    auto append = [&line](std::size_t at, std::uint64_t value) {
        char digits[24];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        while (n > 0) line[at++] = digits[--n];
        return at;
    };
    std::size_t at = append(std::strlen(line), gFramesBuilt.load());
    std::memcpy(line + at, " shown ", 7);
    at = append(at + 7, gFramesShown.load());
    line[at++] = '\n';
    (void)!::write(STDOUT_FILENO, line, at);
}

void installFrameStats() {
    const char* value = SDL_getenv("TAVREL_FRAME_STATS");
    if (!value || !*value || std::string(value) == "0") return;
    struct sigaction action {};
    action.sa_handler = printFrameStats;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
}

// What a frame puts on screen: its draw lists and the size they are drawn at. Two frames with the
// same signature (and no picture uploaded in between) look the same.
std::uint64_t frameSignature(const ImDrawData* data, int fbw, int fbh) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(fbw) << 32 | static_cast<std::uint32_t>(fbh));
    auto mix = [&h](const void* bytes, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        std::uint64_t tail = size;
        std::memcpy(&tail, p + i, size - i);
        h = (h ^ tail) * 0x100000001B3ull;
        h ^= h >> 29;
    };
    if (!data) return h;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(&cmd.TextureId, sizeof cmd.TextureId);
            const std::uint32_t counts[] = {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount};
            mix(counts, sizeof counts);
        }
    }
    return h;
}

// A window's font atlas and the faces in it, built and converted to the RGBA pixels the GL backend
// uploads. Needs no GL context.
struct Fonts {
    std::unique_ptr<ImFontAtlas> atlas = std::make_unique<ImFontAtlas>();
    std::unique_ptr<FontSet> set = std::make_unique<FontSet>();
};

Fonts buildFonts() {
    Fonts fonts;
    fonts.set->load(*fonts.atlas, FontSet::defaultRoot());
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    fonts.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    return fonts;
}

// A colour channel as the clear takes it: the byte ImGui would draw (rounded), plus a quarter step.
// llvmpipe rounds a whole-window clear and truncates a scissored one; from there both land on it.
float clearLevel(float level) {
    const float byte = std::floor(std::clamp(level, 0.0f, 1.0f) * 255.0f + 0.5f);
    return std::min(byte + 0.25f, 255.0f) / 255.0f;
}

// glXCopySubBufferMESA: copies a rectangle of the back buffer (from GL's bottom left) to the window.
using CopySubBuffer = void (*)(Display* display, unsigned long drawable, int x, int y, int width, int height);

// The display's GLX_MESA_copy_sub_buffer (Mesa's drivers, llvmpipe among them), or none; none also
// with TAVREL_WHOLE_FRAMES=1.
CopySubBuffer copySubBufferOf(Display* display) {
    const char* whole = SDL_getenv("TAVREL_WHOLE_FRAMES");
    if (whole && *whole && std::string(whole) != "0") return nullptr;
    using Query = const char* (*)(Display*, int);
    const auto query = reinterpret_cast<Query>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    const char* names = query ? query(display, DefaultScreen(display)) : nullptr;
    if (!names) return nullptr;
    const std::string_view all(names), wanted("GLX_MESA_copy_sub_buffer");
    for (std::size_t at = all.find(wanted); at != std::string_view::npos; at = all.find(wanted, at + 1)) {
        const std::size_t end = at + wanted.size();
        if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' '))
            return reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
    }
    return nullptr;
}

// Whether the X server has the window at `width` x `height` pixels now (one round trip).
bool windowIs(Display* display, unsigned long xid, int width, int height) {
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, xid, &root, &x, &y, &w, &h, &border, &depth)) return false;
    return static_cast<int>(w) == width && static_cast<int>(h) == height;
}

// Whether the current context's back buffer reaches `width` x `height` pixels. Mesa clips a read to
// the buffer and leaves what lies outside it as it was; a colour read is never below zero.
bool backBufferHolds(int width, int height) {
    float pixel[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    glReadPixels(width - 1, height - 1, 1, 1, GL_RGBA, GL_FLOAT, pixel);
    return pixel[0] >= 0.0f;
}

// Resident memory of the process in KiB (VmRSS), or -1.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
// How a window's input event counts for the frame's batch (InputBatch).
InputBatch::Event batchEvent(const SDL_Event& e) {
    using Kind = InputBatch::Kind;
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const int scancode = int(e.key.keysym.scancode);
            const Uint16 mod = e.key.keysym.mod;
            const unsigned mods = ((mod & KMOD_SHIFT) ? 1u : 0u) | ((mod & KMOD_CTRL) ? 2u : 0u) |
                                  ((mod & KMOD_ALT) ? 4u : 0u) | ((mod & KMOD_GUI) ? 8u : 0u);
            const bool modifier = scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI;
            // A held key's repeats change no state a frame reads: ImGui repeats it itself.
            if (e.type == SDL_KEYDOWN && e.key.repeat) return {Kind::other, scancode, modifier, mods};
            return {e.type == SDL_KEYDOWN ? Kind::keyDown : Kind::keyUp, scancode, modifier, mods};
        }
        case SDL_TEXTINPUT: return {Kind::text};
        case SDL_MOUSEBUTTONDOWN: return {Kind::pointerDown, e.button.button};
        case SDL_MOUSEBUTTONUP: return {Kind::pointerUp, e.button.button};
        case SDL_MOUSEMOTION: return {Kind::pointerMotion};
        default: return {};
    }
}

// The change of state a window event makes, when it makes one.
std::optional<WindowEvent> windowEventOf(std::uint8_t sdlWindowEvent) {
    switch (sdlWindowEvent) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: return WindowEvent::focusGained;
        case SDL_WINDOWEVENT_FOCUS_LOST: return WindowEvent::focusLost;
        case SDL_WINDOWEVENT_MINIMIZED: return WindowEvent::minimized;
        case SDL_WINDOWEVENT_HIDDEN: return WindowEvent::hidden;
        case SDL_WINDOWEVENT_RESTORED: return WindowEvent::restored;
        case SDL_WINDOWEVENT_SHOWN: return WindowEvent::shown;
        default: return std::nullopt;
    }
}

// The window a mouse or keyboard event is for; 0 for events of no window.
std::uint32_t inputWindowId(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        default: return 0;
    }
}

// For bench/app_start_bench: how long the first frame took to reach the screen, its CPU time and
// the memory the process holds by then.
void logFirstFrameCost() {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gProcessStart).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuMs =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    log::line("UI", "first frame swapped after " + std::to_string(ms) + " ms, cpu " + std::to_string(cpuMs) +
                        " ms, resident " + std::to_string(residentKiB()) + " KiB");
}
}  // namespace

struct Application::Window {
    const WindowGroup* group = nullptr;  // owned by groups_, which never moves it
    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    UiContext ui;
    // Shared with the window's ImGui context, which never frees it: it outlives the context.
    std::unique_ptr<ImFontAtlas> atlas;
    std::unique_ptr<FontSet> fonts;
    WindowState state;
    unsigned long xid = 0;  // the X11 window, when on X11
    // With copySubBuffer the back buffer is never swapped: it keeps the last frame, a frame draws
    // again only what changed since (damage) and copies that to the window. Without it every
    // frame is drawn whole and swapped.
    Display* display = nullptr;
    CopySubBuffer copySubBuffer = nullptr;
    FrameDamage damage;
    // The framebuffer size and scale of the last frame drawn into the back buffer. Part of a frame
    // is drawn and copied only over a back buffer known to hold the frame before at this size.
    int backWidth = 0, backHeight = 0;
    ImVec2 backScale{0, 0};
    // Input events a frame could not take without losing or reordering them, or reading them
    // under other modifiers (InputBatch).
    InputBatch batch;
    std::deque<SDL_Event> heldInput;
    // The pointer as the input handed over so far has it, in the window's own pixels; -FLT_MAX
    // once it left the window. ImGui's SDL backend would read SDL's global pointer less the
    // window's position as SDL last heard it, which is stale after some moves (see readPointer).
    ImVec2 pointer{-FLT_MAX, -FLT_MAX};
    bool buttonHeld[3] = {};     // ImGui's order: left, right, middle
    bool buttonPressed[3] = {};  // went down since the last frame, even if up again
    bool gone = false;           // destroyed by another client: never drawn into again
    bool appeared = false;
    bool leftButtonDown = false;
    int presentedFrames = 0;  // counted up to the one that announces the window on screen
    std::uint64_t drawnFrames = 0;
    std::uint64_t shownFrames = 0;
    std::uint64_t lastSignature = 0;  // of the last frame run
    std::uint64_t uploadsSeen = 0;    // ImageTexture::uploads() at the last frame run
    bool mustPresent = true;          // the window system may have lost what the window showed
    double lastFrame = -kNever;
    double redrawAt = 0.0;  // kNever while nothing changed
    int settleFrames = Application::kSettleFrames;

    void changed(double now) {
        redrawAt = std::min(redrawAt, now);
        settleFrames = Application::kSettleFrames;
    }
};

// Fonts built on a thread of their own. The thread allocates through ImGui, which counts into the
// current context: it only runs while no ImGui context exists, and is joined before one is made.
struct Application::FontBuild {
    Fonts fonts;
    std::thread thread{[this] { fonts = buildFonts(); }};
    Fonts take() {
        thread.join();
        return std::move(fonts);
    }
    ~FontBuild() {
        if (thread.joinable()) thread.join();
    }
};

Application::Application(MainQueueHooks hooks) : hooks_(std::move(hooks)) {
    assert(!gShared && "Only one Application may exist");
    gShared = this;
    installFrameStats();
}

Application::~Application() {
    firstFonts_.reset();
    while (!windows_.empty()) destroyWindow(windows_.back().get());
    if (sdlReady_) SDL_Quit();
    gShared = nullptr;
}

Application* Application::shared() { return gShared; }

void Application::addWindowGroup(WindowGroup group) {
    groups_.push_back(std::make_unique<WindowGroup>(std::move(group)));
}

// [SECTION] Windows

void Application::openWindow(std::string_view id) { pendingOpens_.emplace_back(id); }
void Application::closeWindow(std::string_view id) { pendingCloses_.emplace_back(id); }

bool Application::isOpen(std::string_view id) const { return findGroup(id) != nullptr; }

Application::Window* Application::findGroup(std::string_view id) const {
    for (const auto& w : windows_)
        if (w->group->id == id) return w.get();
    return nullptr;
}

std::uint64_t Application::drawnFrames(std::string_view id) const {
    const Window* w = findGroup(id);
    return w ? w->drawnFrames : 0;
}

std::uint64_t Application::shownFrames(std::string_view id) const {
    const Window* w = findGroup(id);
    return w ? w->shownFrames : 0;
}

std::optional<unsigned long> Application::nativeWindowId(std::string_view id) const {
    const Window* w = findGroup(id);
    if (!w) return std::nullopt;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    return static_cast<unsigned long>(info.info.x11.window);
}

void Application::openNow(std::string_view id) {
    if (Window* open = findGroup(id)) {
        SDL_ShowWindow(open->sdl);
        SDL_RaiseWindow(open->sdl);
        return;
    }
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g->id == id; });
    if (group == groups_.end()) {
        log::line("UI", "no window group with id \"" + std::string(id) + "\"");
        return;
    }
    const WindowGroup& g = **group;
    auto w = std::make_unique<Window>();
    w->group = &g;
    w->sdl = SDL_CreateWindow(g.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g.defaultWidth,
                              g.defaultHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w->sdl) {
        log::line("UI", "window \"" + g.title + "\" failed: " + SDL_GetError());
        return;
    }
    if (g.minWidth > 0 || g.minHeight > 0) SDL_SetWindowMinimumSize(w->sdl, g.minWidth, g.minHeight);
    w->gl = SDL_GL_CreateContext(w->sdl);
    if (!w->gl) {
        log::line("UI", std::string("OpenGL context failed: ") + SDL_GetError());
        SDL_DestroyWindow(w->sdl);
        return;
    }
    SDL_GL_MakeCurrent(w->sdl, w->gl);
    SDL_GL_SetSwapInterval(0);  // the loop paces frames itself; vsync would serialise windows
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
        w->xid = static_cast<unsigned long>(info.info.x11.window);
        w->display = info.info.x11.display;
        w->copySubBuffer = copySubBufferOf(w->display);
    }

    Fonts fonts = firstFonts_ ? firstFonts_->take() : buildFonts();
    firstFonts_.reset();
    w->atlas = std::move(fonts.atlas);
    w->fonts = std::move(fonts.set);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    w->imgui = ImGui::CreateContext(w->atlas.get());
    ImGui::SetCurrentContext(w->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    w->ui.setFonts(w->fonts.get());
    w->fonts->setDefaultText(io);
    ImGui_ImplSDL2_InitForOpenGL(w->sdl, w->gl);
    ImGui_ImplOpenGL3_Init("#version 150");
    ImGui::SetCurrentContext(previous);
    if (windows_.empty()) {
        // Frames are paced to the display the main window opened on.
        SDL_DisplayMode mode;
        if (SDL_GetWindowDisplayMode(w->sdl, &mode) == 0 && mode.refresh_rate > 0)
            frameInterval_ = std::max(1.0 / mode.refresh_rate, minFrameInterval_);
    }
    windows_.push_back(std::move(w));
    windowsChanged_ = true;
}

void Application::destroyWindow(Window* w) {
    // A window destroyed from outside has no drawable left; its context is current on another
    // of ours (they share one pixel format) while its objects go.
    Window* host = w;
    if (w->gone)
        for (auto& other : windows_)
            if (!other->gone) host = other.get();
    SDL_GL_MakeCurrent(host->sdl, w->gl);
    ImGui::SetCurrentContext(w->imgui);
    // What the window shows is dismissed before the window itself disappears.
    setCurrent(&w->ui);
    w->ui.close();
    setCurrent(nullptr);
    if (w->group->onDisappear) w->group->onDisappear();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(w->imgui);
    SDL_GL_DeleteContext(w->gl);
    SDL_DestroyWindow(w->sdl);
    std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
    windowsChanged_ = true;
}

Application::Window* Application::find(std::uint32_t sdlWindowId) {
    for (auto& w : windows_)
        if (SDL_GetWindowID(w->sdl) == sdlWindowId) return w.get();
    return nullptr;
}

void Application::updatePhase() {
    bool anyFocused = false, allHidden = true;
    for (auto& w : windows_) {
        anyFocused |= w->state.focused;
        allHidden &= w->state.hidden;
    }
    scene_.update(anyFocused, allHidden);
}

// [SECTION] Pumping and routing

MainQueueHooks mainQueueHooks() {
    dispatch::MainQueue& queue = dispatch::mainQueue();
    queue.setWakeHandler([] { Application::wake(); });
    return {[&queue] { return queue.runDue(); },
            [&queue]() -> std::optional<double> {
                const auto deadline = queue.nextDeadline();
                if (!deadline) return std::nullopt;
                return *deadline - queue.clock().now();
            }};
}

void drawWindowContent(const WindowGroup& group, bool& appeared) {
    if (!appeared) {
        appeared = true;
        if (group.onAppear) group.onAppear();
    }
    if (group.content) group.content();
}

void Application::quit() { running_ = false; }

void Application::wake() {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

void Application::requestRedraw() {
    // No settle frames: a frame that moved anything gets one more by itself (drawDue).
    const double now = seconds();
    for (auto& w : windows_) w->redrawAt = std::min(w->redrawAt, now);
}

void Application::setMinFrameInterval(double seconds) {
    minFrameInterval_ = seconds;
    frameInterval_ = std::max(frameInterval_, seconds);
}

void Application::pump(double maxWait) {
    const double now = seconds();
    double wait = std::min(maxWait, nextFrameTime() - now);
    if (hooks_.secondsUntilNextDeadline)
        if (auto d = hooks_.secondsUntilNextDeadline()) wait = std::min(wait, *d);
    wait = std::max(0.0, wait);
    SDL_Event e;
    // Rounded up: waking a little late costs nothing, waking early spins.
    bool have = SDL_WaitEventTimeout(&e, static_cast<int>(wait * 1000.0 + 0.999));
    while (have) {
        route(e, seconds());
        have = SDL_PollEvent(&e);
    }
}

void Application::route(const SDL_Event& e, double now) {
    if (e.type == SDL_QUIT)
        running_ = false;
    else if (e.type == SDL_SYSWMEVENT)
        routeSystemEvent(e);
    else if (e.type == SDL_WINDOWEVENT)
        routeWindowEvent(e, now);
    else if (e.type == SDL_FINGERDOWN || e.type == SDL_FINGERMOTION || e.type == SDL_FINGERUP)
        routeFinger(e, now);
    else
        routeInput(e, now);
}

void Application::requestClose(const Window& w) {
    if (&w == windows_.front().get())
        running_ = false;
    else
        pendingCloses_.push_back(w.group->id);
}

void Application::routeSystemEvent(const SDL_Event& e) {
    // Another client destroyed one of our windows (xdotool windowclose): SDL does not notice,
    // and drawing on would only fail. It closes as if its close button was pressed.
    const SDL_SysWMmsg* msg = e.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || msg->msg.x11.event.type != DestroyNotify) return;
    for (auto& w : windows_) {
        if (w->gone || w->xid == 0 || w->xid != msg->msg.x11.event.xdestroywindow.window) continue;
        log::line("UI", "window \"" + w->group->title + "\" was destroyed by another client");
        w->gone = true;
        requestClose(*w);
    }
}

void Application::routeWindowEvent(const SDL_Event& e, double now) {
    Window* w = find(e.window.windowID);
    if (!w) return;
    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // Without a window manager nothing holds the minimum size against an outside
        // resize (xdotool, another client): the window takes it back.
        if (e.window.data1 < w->group->minWidth || e.window.data2 < w->group->minHeight)
            SDL_SetWindowSize(w->sdl, std::max(int(e.window.data1), w->group->minWidth),
                              std::max(int(e.window.data2), w->group->minHeight));
    } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        requestClose(*w);
    } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
        // The pointer left after the motions that still wait.
        if (w->heldInput.empty())
            trackPointer(*w, e);
        else
            w->heldInput.push_back(e);
    }
    // Focus moving between our own windows arrives as lost-then-gained; the phase is read once
    // per batch so that it does not flicker through inactive.
    // Uncovered, resized or shown again: what the window showed may be gone.
    w->mustPresent = true;
    if (const std::optional<WindowEvent> event = windowEventOf(e.window.event)) {
        windowsChanged_ = true;
        if (w->state.apply(*event)) {
            // Their lifts may never come: a held control must not stay held.
            w->ui.cancelPointers();
            w->leftButtonDown = false;
        }
    }
    w->changed(now);
}

void Application::routeFinger(const SDL_Event& e, double now) {
    Window* main = windows_.empty() ? nullptr : windows_.front().get();
    Window* w = e.tfinger.windowID ? find(e.tfinger.windowID) : main;
    if (!w) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w->sdl, &ww, &wh);
    const auto phase = e.type == SDL_FINGERDOWN ? PointerEvent::Phase::down
                       : e.type == SDL_FINGERUP ? PointerEvent::Phase::up
                                                : PointerEvent::Phase::move;
    w->ui.router().push({phase, static_cast<PointerId>(e.tfinger.fingerId) & 0x7fffffffffffffffLL,
                         ImVec2(e.tfinger.x * ww, e.tfinger.y * wh), now});
    w->changed(now);
}

void Application::routeInput(const SDL_Event& e, double now) {
    const std::uint32_t id = inputWindowId(e);
    Window* w = id ? find(id) : nullptr;
    if (!w) return;
    w->changed(now);
    // A key tapped within one frame must still read as down for a frame: what this frame
    // cannot take waits, and the frames after it take it in order (releaseHeldInput).
    if (!w->heldInput.empty() || !w->batch.admit(batchEvent(e))) {
        w->heldInput.push_back(e);
        return;
    }
    deliverInput(*w, e, now);
}

void Application::deliverInput(Window& w, const SDL_Event& e, double now) {
    ImGui::SetCurrentContext(w.imgui);
    ImGui_ImplSDL2_ProcessEvent(&e);
    trackPointer(w, e);
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        // The backend reads the modifiers as SDL holds them now, after every event pumped so far;
        // the event's own are those of its moment (Ctrl+A pumped whole would lose its Ctrl).
        ImGuiIO& io = ImGui::GetIO();
        const Uint16 mod = e.key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
    }
    // The mouse is one more pointer; fingers arrive on their own events above.
    if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID) {
        w.leftButtonDown = true;
        w.ui.router().push({PointerEvent::Phase::down, kMousePointer, ImVec2(e.button.x, e.button.y), now});
    } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && w.leftButtonDown) {
        w.leftButtonDown = false;
        w.ui.router().push({PointerEvent::Phase::up, kMousePointer, ImVec2(e.button.x, e.button.y), now});
    } else if (e.type == SDL_MOUSEMOTION && w.leftButtonDown && e.motion.which != SDL_TOUCH_MOUSEID) {
        w.ui.router().push({PointerEvent::Phase::move, kMousePointer, ImVec2(e.motion.x, e.motion.y), now});
    }
}

void Application::trackPointer(Window& w, const SDL_Event& e) {
    const auto button = [](std::uint8_t sdlButton) {
        return sdlButton == SDL_BUTTON_LEFT     ? 0
               : sdlButton == SDL_BUTTON_RIGHT  ? 1
               : sdlButton == SDL_BUTTON_MIDDLE ? 2
                                                : -1;
    };
    if (e.type == SDL_MOUSEMOTION) {
        w.pointer = ImVec2(float(e.motion.x), float(e.motion.y));
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        w.pointer = ImVec2(float(e.button.x), float(e.button.y));
        if (const int i = button(e.button.button); i >= 0) {
            w.buttonHeld[i] = e.type == SDL_MOUSEBUTTONDOWN;
            w.buttonPressed[i] |= w.buttonHeld[i];
        }
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
        // A drag that leaves the window still moves it (its motions keep coming); a hover ends.
        if (!w.buttonHeld[0] && !w.buttonHeld[1] && !w.buttonHeld[2]) w.pointer = ImVec2(-FLT_MAX, -FLT_MAX);
    }
}

void Application::readPointer(Window& w) {
    ImGuiIO& io = ImGui::GetIO();
    // The backend left no position when the window has neither the pointer nor the keyboard.
    // Else its position is SDL's global pointer less where SDL believes the window is, which
    // misses a move that lands where the window was last configured (xdotool windowmove without
    // a window manager): the events' own coordinates are the window's.
    if (io.MousePos.x != -FLT_MAX) io.MousePos = w.pointer;
    // The buttons as the events handed over left them, not as SDL holds them after every event
    // pumped so far (some may still wait for a frame); a press shorter than a frame reads as down.
    for (int i = 0; i < 3; ++i) {
        io.MouseDown[i] = w.buttonPressed[i] || w.buttonHeld[i];
        w.buttonPressed[i] = false;
    }
}

void Application::releaseHeldInput(Window& w, double now) {
    w.batch.nextFrame();
    if (w.heldInput.empty()) return;
    while (!w.heldInput.empty() && w.batch.admit(batchEvent(w.heldInput.front()))) {
        deliverInput(w, w.heldInput.front(), now);
        w.heldInput.pop_front();
    }
    // What was let in (and what still waits) needs the next frame, whether or not anything else
    // on the window changes.
    w.changed(now);
}

// [SECTION] Drawing

double Application::nextFrameTime() const {
    double next = kNever;
    for (const auto& w : windows_)
        if (w->state.draws()) next = std::min(next, std::max(w->redrawAt, w->lastFrame + frameInterval_));
    return next;
}

void Application::drawDue(double now) {
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        Window& w = *windows_[i];
        if (w.gone || !w.state.draws() || now < std::max(w.redrawAt, w.lastFrame + frameInterval_)) continue;
        const bool moved = drawFrame(w, now);
        w.lastFrame = now;
        w.state.drew();
        // Idle until something changes: input, a window event, main-queue work, a request. A frame
        // that looked different from the one before gets one more, as ImGui lays some items out a
        // frame late.
        if (moved && w.settleFrames == 0) w.settleFrames = 1;
        if (w.ui.takeRedrawRequest()) {
            w.changed(now);
        } else if (w.settleFrames > 0) {
            --w.settleFrames;
            w.redrawAt = now;
        } else {
            w.redrawAt = kNever;
        }
        releaseHeldInput(w, now);
    }
}

bool Application::drawFrame(Window& w, double now) {
    const bool newFontTexture = buildFrame(w, now);
    ++w.drawnFrames;
    if (w.state.hidden) return false;  // drawn only so that its controls saw their cancel
    int fbw = 0, fbh = 0;
    SDL_GL_GetDrawableSize(w.sdl, &fbw, &fbh);
    const std::uint64_t signature = frameSignature(ImGui::GetDrawData(), fbw, fbh);
    const bool moved = signature != w.lastSignature;
    w.lastSignature = signature;
    const std::uint64_t uploads = ImageTexture::uploads();
    const bool sameAsShown = !moved && uploads == w.uploadsSeen;
    w.uploadsSeen = uploads;
    const ImVec2 scale = ImGui::GetDrawData()->FramebufferScale;
    // A new size (or scale) is drawn whole: the back buffer holds no frame at it yet.
    const bool newSize =
        fbw != w.backWidth || fbh != w.backHeight || scale.x != w.backScale.x || scale.y != w.backScale.y;
    if (w.mustPresent || newFontTexture || newSize || w.presentedFrames < 2) {
        w.damage.reset();
    } else if (sameAsShown) {
        // Nothing new to show: the screen keeps the last frame, and llvmpipe and the X server rest.
        // The damage's tiles already hold these lists over these pictures.
        return false;
    }
    // The X server may have resized the window before SDL says so: the back buffer may then
    // follow the new size while this frame was laid out for the old one, and a copy of part of it
    // would miss. Such a frame is drawn whole and swapped; the next one starts again from a swap.
    bool copyParts = w.copySubBuffer != nullptr;
    if (copyParts && !windowIs(w.display, w.xid, fbw, fbh)) {
        copyParts = false;
        w.damage.reset();
    }
    const std::vector<PixelRect> changed = w.damage.update(*ImGui::GetDrawData(), fbw, fbh, ImageTexture::version);
    if (changed.empty()) return moved;
    w.mustPresent = false;
    const bool copied = paintFrame(w, changed, copyParts, newSize, fbw, fbh);
    w.backWidth = copied || !w.copySubBuffer ? fbw : 0;
    w.backHeight = fbh;
    w.backScale = scale;
    frameShown(w);
    return moved;
}

bool Application::buildFrame(Window& w, double now) {
    SDL_GL_MakeCurrent(w.sdl, w.gl);
    ImGui::SetCurrentContext(w.imgui);
    setCurrent(&w.ui);
    ImGuiIO& io = ImGui::GetIO();
    bool newFontTexture = false;
    for (int pass = 0;; ++pass) {
        ImGui_ImplOpenGL3_NewFrame();
        // The texture is on the GPU now: the atlas's copies of its pixels are not needed.
        if (io.Fonts->TexPixelsAlpha8 || io.Fonts->TexPixelsRGBA32) io.Fonts->ClearTexData();
        ImGui_ImplSDL2_NewFrame();
        readPointer(w);
        if (io.DeltaTime <= 0.0f) io.DeltaTime = 1e-6f;  // a frame drawn again at once
        ImGui::NewFrame();
        w.ui.beginFrame(now);
        beginRoot("##root");
        drawWindowContent(*w.group, w.appeared);
        endRoot();
        ImGui::Render();
        w.ui.endFrame();
        ++gFramesBuilt;
        // Text with glyphs not baked yet drew stand-ins: bake them and draw the frame again before
        // it is shown (twice at most: a frame drawn again may lay out text it did not show before).
        if (pass == 2 || !w.fonts->takeMissing(ImGui::GetDrawData())) break;
        w.fonts->rebuild();
        newFontTexture = true;
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    setCurrent(nullptr);
    return newFontTexture;
}

bool Application::paintFrame(Window& w, const std::vector<PixelRect>& changed, bool copyParts, bool newSize, int fbw,
                             int fbh) {
    ImDrawData& data = *ImGui::GetDrawData();
    const Color bg = w.group->background;
    glViewport(0, 0, fbw, fbh);
    glClearColor(clearLevel(bg.r), clearLevel(bg.g), clearLevel(bg.b), 1.0f);
    const auto swapWhole = [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        SDL_GL_SwapWindow(w.sdl);
    };
    if (!copyParts) {
        swapWhole();
        return false;
    }
    // Mesa's software GLX sizes its back buffer to the window only at a swap: copied from
    // without one, it keeps its old size, a larger window is cut off and its copy overruns
    // the buffer (BadValue from MIT-SHM's PutImage). The swap shows the last frame once more
    // and lets the whole frame below be drawn at the window's size.
    if (newSize) SDL_GL_SwapWindow(w.sdl);
    // A software renderer's cost is the pixels it fills: only the changed ones are filled again.
    glEnable(GL_SCISSOR_TEST);
    for (const PixelRect& r : changed) {
        glScissor(r.x, fbh - r.y - r.h, r.w, r.h);
        glClear(GL_COLOR_BUFFER_BIT);
        const std::vector<ImVec4> clips = clipDrawData(data, r);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        restoreClips(data, clips);
    }
    glDisable(GL_SCISSOR_TEST);
    // Mesa sized the back buffer to the window as the X server had it at the first drawing after
    // the last swap. A resize that came between the check above and then leaves it smaller than
    // this frame, and a copy of the frame's edge would fail (BadValue from MIT-SHM's PutImage):
    // the frame is swapped whole instead, and the next one starts again from a swap.
    if (!backBufferHolds(fbw, fbh)) {
        swapWhole();
        return false;
    }
    for (const PixelRect& r : changed) w.copySubBuffer(w.display, w.xid, r.x, fbh - r.y - r.h, r.w, r.h);
    return true;
}

void Application::frameShown(Window& w) {
    ++w.shownFrames;
    ++gFramesShown;
    if (exitAfterFirstFrame() && w.presentedFrames == 0) {
        logFirstFrameCost();
        quit();
    }
    // Said after the second frame: ImGui sizes some items on the first, and polling events
    // between the two flushed the first frame's pixels to the X server. scripts/screenshot
    // waits for this line. The loop draws at least kSettleFrames after the first.
    if (w.presentedFrames < 2 && ++w.presentedFrames == 2)
        log::line("UI", "window \"" + w.group->title + "\" is on screen");
}

// [SECTION] Loop

bool Application::start() {
    // The fonts need no window: they are built while SDL and GL start (see FontBuild for why only
    // when no ImGui context exists yet).
    if (!ImGui::GetCurrentContext()) firstFonts_ = std::make_unique<FontBuild>();
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        log::line("UI", std::string("SDL failed to start: ") + SDL_GetError());
        return false;
    }
    sdlReady_ = true;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // a window destroyed by another client
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Nothing is depth-tested (ImGui draws in order): no depth buffer for llvmpipe to allocate (SDL
    // asks for 16 bits unless told).
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    openNow("");
    running_ = !windows_.empty();
    return running_;
}

bool Application::step(double maxWait) {
    if (!running_) return false;
    pump(maxWait);
    if (!running_) return false;
    if (std::exchange(windowsChanged_, false)) updatePhase();
    // Main-queue work may change what is shown (the face's tick): it redraws the windows.
    if (hooks_.runDue && hooks_.runDue() > 0) requestRedraw();
    for (const std::string& id : std::exchange(pendingOpens_, {})) openNow(id);
    for (const std::string& id : std::exchange(pendingCloses_, {})) {
        if (id.empty()) {
            running_ = false;
            return false;
        }
        if (Window* w = findGroup(id)) destroyWindow(w);
    }
    if (std::exchange(windowsChanged_, false)) updatePhase();
    drawDue(seconds());
    return running_;
}

void Application::finish() {
    running_ = false;
    // Nothing may be lost on the way out: the background path runs before the windows go.
    scene_.close();
    if (hooks_.runDue) hooks_.runDue();
    // Secondary windows first; the main window's dismiss and disappear actions run last.
    while (!windows_.empty()) destroyWindow(windows_.back().get());
    if (hooks_.runDue) hooks_.runDue();
}

int Application::run() {
    if (!start()) return 1;
    while (step()) {}
    finish();
    return 0;
}

}  // namespace tavrel::ui
