#include "platform/ui/Application.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>
#include <string>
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
}  // namespace

struct Application::Window {
    const WindowGroup* group = nullptr;  // owned by groups_, which never moves it
    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    UiContext ui;
    FontSet fonts;
    WindowState state;
    unsigned long xid = 0;  // the X11 window, when on X11
    bool gone = false;      // destroyed by another client: never drawn into again
    bool appeared = false;
    bool leftButtonDown = false;
    int presentedFrames = 0;  // counted up to the one that announces the window on screen
    std::uint64_t drawnFrames = 0;
    double lastFrame = -kNever;
    double redrawAt = 0.0;  // kNever while nothing changed
    int settleFrames = Application::kSettleFrames;

    void changed(double now) {
        redrawAt = std::min(redrawAt, now);
        settleFrames = Application::kSettleFrames;
    }
};

Application::Application(MainQueueHooks hooks) : hooks_(std::move(hooks)) {
    assert(!gShared && "Only one Application may exist");
    gShared = this;
}

Application::~Application() {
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
    if (SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11)
        w->xid = static_cast<unsigned long>(info.info.x11.window);

    ImGuiContext* previous = ImGui::GetCurrentContext();
    w->imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(w->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    w->fonts.load(*io.Fonts, FontSet::defaultRoot());
    w->ui.setFonts(&w->fonts);
    w->fonts.setDefaultText(io);
    ImGui_ImplSDL2_InitForOpenGL(w->sdl, w->gl);
    ImGui_ImplOpenGL3_Init("#version 150");
    ImGui::SetCurrentContext(previous);
    if (windows_.empty()) {
        // Frames are paced to the display the main window opened on.
        SDL_DisplayMode mode;
        if (SDL_GetWindowDisplayMode(w->sdl, &mode) == 0 && mode.refresh_rate > 0)
            frameInterval_ = 1.0 / mode.refresh_rate;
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
    const double now = seconds();
    for (auto& w : windows_) w->changed(now);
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
    Window* main = windows_.empty() ? nullptr : windows_.front().get();
    if (e.type == SDL_QUIT) {
        running_ = false;
    } else if (e.type == SDL_SYSWMEVENT) {
        // Another client destroyed one of our windows (xdotool windowclose): SDL does not notice,
        // and drawing on would only fail. It closes as if its close button was pressed.
        const SDL_SysWMmsg* msg = e.syswm.msg;
        if (!msg || msg->subsystem != SDL_SYSWM_X11 || msg->msg.x11.event.type != DestroyNotify) return;
        for (auto& w : windows_) {
            if (w->gone || w->xid == 0 || w->xid != msg->msg.x11.event.xdestroywindow.window) continue;
            log::line("UI", "window \"" + w->group->title + "\" was destroyed by another client");
            w->gone = true;
            if (w.get() == main)
                running_ = false;
            else
                pendingCloses_.push_back(w->group->id);
        }
    } else if (e.type == SDL_WINDOWEVENT) {
        Window* w = find(e.window.windowID);
        if (!w) return;
        std::optional<WindowEvent> event;
        switch (e.window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED: event = WindowEvent::focusGained; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: event = WindowEvent::focusLost; break;
            case SDL_WINDOWEVENT_MINIMIZED: event = WindowEvent::minimized; break;
            case SDL_WINDOWEVENT_HIDDEN: event = WindowEvent::hidden; break;
            case SDL_WINDOWEVENT_RESTORED: event = WindowEvent::restored; break;
            case SDL_WINDOWEVENT_SHOWN: event = WindowEvent::shown; break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // Without a window manager nothing holds the minimum size against an outside
                // resize (xdotool, another client): the window takes it back.
                if (e.window.data1 < w->group->minWidth || e.window.data2 < w->group->minHeight)
                    SDL_SetWindowSize(w->sdl, std::max(int(e.window.data1), w->group->minWidth),
                                      std::max(int(e.window.data2), w->group->minHeight));
                break;
            case SDL_WINDOWEVENT_CLOSE:
                if (w == main)
                    running_ = false;
                else
                    pendingCloses_.push_back(w->group->id);
                break;
            default: break;
        }
        // Focus moving between our own windows arrives as lost-then-gained; the phase is read once
        // per batch so that it does not flicker through inactive.
        if (event) {
            windowsChanged_ = true;
            if (w->state.apply(*event)) {
                // Their lifts may never come: a held control must not stay held.
                w->ui.cancelPointers();
                w->leftButtonDown = false;
            }
        }
        w->changed(now);
    } else if (e.type == SDL_FINGERDOWN || e.type == SDL_FINGERMOTION || e.type == SDL_FINGERUP) {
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
    } else {
        std::uint32_t id = 0;
        switch (e.type) {
            case SDL_MOUSEMOTION: id = e.motion.windowID; break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
            case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: id = e.key.windowID; break;
            case SDL_TEXTINPUT: id = e.text.windowID; break;
            default: break;
        }
        Window* w = id ? find(id) : nullptr;
        if (!w) return;
        ImGui::SetCurrentContext(w->imgui);
        ImGui_ImplSDL2_ProcessEvent(&e);
        w->changed(now);
        // The mouse is one more pointer; fingers arrive on their own events above.
        if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT &&
            e.button.which != SDL_TOUCH_MOUSEID) {
            w->leftButtonDown = true;
            w->ui.router().push({PointerEvent::Phase::down, kMousePointer, ImVec2(e.button.x, e.button.y), now});
        } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && w->leftButtonDown) {
            w->leftButtonDown = false;
            w->ui.router().push({PointerEvent::Phase::up, kMousePointer, ImVec2(e.button.x, e.button.y), now});
        } else if (e.type == SDL_MOUSEMOTION && w->leftButtonDown && e.motion.which != SDL_TOUCH_MOUSEID) {
            w->ui.router().push({PointerEvent::Phase::move, kMousePointer, ImVec2(e.motion.x, e.motion.y), now});
        }
    }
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
        drawFrame(w, now);
        w.lastFrame = now;
        w.state.drew();
        // Idle until something changes: input, a window event, main-queue work, a request.
        if (w.ui.takeRedrawRequest()) {
            w.changed(now);
        } else if (w.settleFrames > 0) {
            --w.settleFrames;
            w.redrawAt = now;
        } else {
            w.redrawAt = kNever;
        }
    }
}

void Application::drawFrame(Window& w, double now) {
    SDL_GL_MakeCurrent(w.sdl, w.gl);
    ImGui::SetCurrentContext(w.imgui);
    setCurrent(&w.ui);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    w.ui.beginFrame(now);
    const Color bg = w.group->background;
    beginRoot("##root", bg);
    drawWindowContent(*w.group, w.appeared);
    endRoot();
    ImGui::Render();
    w.ui.endFrame();
    setCurrent(nullptr);
    if (w.state.hidden) return;  // drawn only so that its controls saw their cancel
    int fbw = 0, fbh = 0;
    SDL_GL_GetDrawableSize(w.sdl, &fbw, &fbh);
    glViewport(0, 0, fbw, fbh);
    glClearColor(bg.r, bg.g, bg.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.sdl);
    ++w.drawnFrames;
    if (exitAfterFirstFrame() && w.presentedFrames == 0) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gProcessStart).count();
        log::line("UI", "first frame swapped after " + std::to_string(ms) + " ms");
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
