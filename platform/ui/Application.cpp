#include "platform/ui/Application.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <string>
#include <utility>

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/UiContext.h"

namespace tavrel::ui {

// [SECTION] Windows
// [SECTION] Events
// [SECTION] Loop

namespace {
Application* gShared = nullptr;
constexpr double kFrameInterval = 1.0 / 60.0;

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

struct Application::Window {
    const WindowGroup* group = nullptr;
    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    UiContext ui;
    FontSet fonts;
    bool appeared = false;
    bool hidden = false;
    bool focused = false;
    bool leftButtonDown = false;
    int presentedFrames = 0;  // counted up to the one that announces the window on screen
};

Application::Application(MainQueueHooks hooks) : hooks_(std::move(hooks)) {
    assert(!gShared && "Only one Application may exist");
    gShared = this;
}

Application::~Application() {
    while (!windows_.empty()) closeWindow(windows_.back().get());
    if (sdlReady_) SDL_Quit();
    gShared = nullptr;
}

Application* Application::shared() { return gShared; }

void Application::addWindowGroup(WindowGroup group) { groups_.push_back(std::move(group)); }

// [SECTION] Windows

void Application::openWindow(std::string_view id) { pendingOpens_.emplace_back(id); }

void Application::openNow(std::string_view id) {
    for (auto& w : windows_)
        if (w->group->id == id) {
            SDL_ShowWindow(w->sdl);
            SDL_RaiseWindow(w->sdl);
            return;
        }
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const WindowGroup& g) { return g.id == id; });
    if (group == groups_.end()) {
        log::line("UI", "no window group with id \"" + std::string(id) + "\"");
        return;
    }
    auto w = std::make_unique<Window>();
    w->group = &*group;
    w->sdl =
        SDL_CreateWindow(group->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, group->defaultWidth,
                         group->defaultHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w->sdl) {
        log::line("UI", "window \"" + group->title + "\" failed: " + SDL_GetError());
        return;
    }
    w->gl = SDL_GL_CreateContext(w->sdl);
    if (!w->gl) {
        log::line("UI", std::string("OpenGL context failed: ") + SDL_GetError());
        SDL_DestroyWindow(w->sdl);
        return;
    }
    SDL_GL_MakeCurrent(w->sdl, w->gl);
    SDL_GL_SetSwapInterval(0);  // the loop paces frames itself; vsync would serialise windows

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
    w->focused = true;
    windows_.push_back(std::move(w));
}

void Application::closeWindow(Window* w) {
    SDL_GL_MakeCurrent(w->sdl, w->gl);
    ImGui::SetCurrentContext(w->imgui);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(w->imgui);
    SDL_GL_DeleteContext(w->gl);
    SDL_DestroyWindow(w->sdl);
    std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
}

Application::Window* Application::find(std::uint32_t sdlWindowId) {
    for (auto& w : windows_)
        if (SDL_GetWindowID(w->sdl) == sdlWindowId) return w.get();
    return nullptr;
}

void Application::updatePhase() {
    bool anyFocused = false, allHidden = true;
    for (auto& w : windows_) {
        anyFocused |= w->focused;
        allHidden &= w->hidden;
    }
    scene_.update(anyFocused, allHidden);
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
    int fbw = 0, fbh = 0;
    SDL_GL_GetDrawableSize(w.sdl, &fbw, &fbh);
    glViewport(0, 0, fbw, fbh);
    glClearColor(bg.r, bg.g, bg.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(w.sdl);
    // Said after the second frame: ImGui sizes some items on the first, and polling events
    // between the two flushed the first frame's pixels to the X server. scripts/screenshot
    // waits for this line.
    if (w.presentedFrames < 2 && ++w.presentedFrames == 2)
        log::line("UI", "window \"" + w.group->title + "\" is on screen");
}

// [SECTION] Events

MainQueueHooks mainQueueHooks() {
    dispatch::MainQueue& queue = dispatch::mainQueue();
    queue.setWakeHandler([] { Application::wake(); });
    return {[&queue] { queue.runDue(); },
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

// [SECTION] Loop

int Application::run() {
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        log::line("UI", std::string("SDL failed to start: ") + SDL_GetError());
        return 1;
    }
    sdlReady_ = true;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);

    openNow("");
    if (windows_.empty()) return 1;
    Window* main = windows_.front().get();

    running_ = true;
    double nextFrame = seconds();
    while (running_) {
        double wait = std::max(0.0, nextFrame - seconds());
        if (hooks_.secondsUntilNextDeadline)
            if (auto d = hooks_.secondsUntilNextDeadline()) wait = std::min(wait, std::max(0.0, *d));
        SDL_Event e;
        bool have = SDL_WaitEventTimeout(&e, static_cast<int>(wait * 1000.0));
        // Focus moving between our own windows arrives as lost-then-gained; the phase is read once
        // per batch so that it does not flicker through inactive.
        bool windowsChanged = false;
        while (have) {
            const double now = seconds();
            if (e.type == SDL_QUIT) {
                running_ = false;
            } else if (e.type == SDL_WINDOWEVENT) {
                if (Window* w = find(e.window.windowID)) {
                    switch (e.window.event) {
                        case SDL_WINDOWEVENT_FOCUS_GAINED: w->focused = true; break;
                        case SDL_WINDOWEVENT_FOCUS_LOST: w->focused = false; break;
                        case SDL_WINDOWEVENT_MINIMIZED:
                        case SDL_WINDOWEVENT_HIDDEN:
                            w->hidden = true;
                            w->focused = false;
                            break;
                        case SDL_WINDOWEVENT_RESTORED:
                        case SDL_WINDOWEVENT_SHOWN:
                            if (w->hidden) w->appeared = false;  // comes on screen again
                            w->hidden = false;
                            break;
                        case SDL_WINDOWEVENT_CLOSE:
                            if (w == main)
                                running_ = false;
                            else
                                closeWindow(w);
                            break;
                        default: break;
                    }
                    windowsChanged = true;
                }
            } else if (e.type == SDL_FINGERDOWN || e.type == SDL_FINGERMOTION || e.type == SDL_FINGERUP) {
                Window* w = e.tfinger.windowID ? find(e.tfinger.windowID) : main;
                if (w) {
                    int ww = 0, wh = 0;
                    SDL_GetWindowSize(w->sdl, &ww, &wh);
                    const auto phase = e.type == SDL_FINGERDOWN ? PointerEvent::Phase::down
                                       : e.type == SDL_FINGERUP ? PointerEvent::Phase::up
                                                                : PointerEvent::Phase::move;
                    w->ui.router().push({phase, static_cast<PointerId>(e.tfinger.fingerId) & 0x7fffffffffffffffLL,
                                         ImVec2(e.tfinger.x * ww, e.tfinger.y * wh), now});
                }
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
                if (Window* w = id ? find(id) : nullptr) {
                    ImGui::SetCurrentContext(w->imgui);
                    ImGui_ImplSDL2_ProcessEvent(&e);
                    // The mouse is one more pointer; fingers arrive on their own events above.
                    if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT &&
                        e.button.which != SDL_TOUCH_MOUSEID) {
                        w->leftButtonDown = true;
                        w->ui.router().push(
                            {PointerEvent::Phase::down, kMousePointer, ImVec2(e.button.x, e.button.y), now});
                    } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT && w->leftButtonDown) {
                        w->leftButtonDown = false;
                        w->ui.router().push(
                            {PointerEvent::Phase::up, kMousePointer, ImVec2(e.button.x, e.button.y), now});
                    } else if (e.type == SDL_MOUSEMOTION && w->leftButtonDown && e.motion.which != SDL_TOUCH_MOUSEID) {
                        w->ui.router().push(
                            {PointerEvent::Phase::move, kMousePointer, ImVec2(e.motion.x, e.motion.y), now});
                    }
                }
            }
            have = SDL_PollEvent(&e);
        }
        if (!running_) break;
        if (windowsChanged) updatePhase();
        if (hooks_.runDue) hooks_.runDue();
        for (const std::string& id : std::exchange(pendingOpens_, {})) openNow(id);
        if (seconds() >= nextFrame) {
            const double now = seconds();
            for (std::size_t i = 0; i < windows_.size(); ++i)
                if (!windows_[i]->hidden) drawFrame(*windows_[i], now);
            nextFrame = std::max(nextFrame + kFrameInterval, now);
        }
    }
    // Nothing may be lost on the way out: the background path runs before the windows go.
    scene_.close();
    if (hooks_.runDue) hooks_.runDue();
    return 0;
}

}  // namespace tavrel::ui
