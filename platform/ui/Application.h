#pragma once
// The application main loop: SDL2 windows with OpenGL 3 and Dear ImGui, one GL and ImGui context
// per window, driven on the main thread.
//
// [x] windows declared by id (title, default size, content, appear action), opened by id
// [x] main queue drained and timers run between frames (through MainQueueHooks)
// [x] scene phase from focus, minimise and close; closing runs the background path first
// [x] mouse and every finger routed to the control each landed on (TouchRouter)
// [x] fonts per window (FontSet), reported once when missing
// [ ] several instances of one window group (the platform offers one window per id here)
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/ScenePhase.h"

namespace tavrel::ui {

// Draws one frame of a window group's content, running its appear action first when the
// window has just come on screen (`appeared` false); the window keeps `appeared`.
struct WindowGroup;
void drawWindowContent(const WindowGroup& group, bool& appeared);

// How the loop reaches the main queue: run what is due, and how long until the next deadline.
struct MainQueueHooks {
    std::function<void()> runDue;
    std::function<std::optional<double>()> secondsUntilNextDeadline;
};

// The hooks for the app's dispatch main queue; also makes every post wake the loop.
MainQueueHooks mainQueueHooks();

struct WindowGroup {
    std::string id;     // empty for the main window
    std::string title;  // window title; the main window shows the app's name
    int defaultWidth = 1024;
    int defaultHeight = 768;
    Color background = Color::rgb(0, 0, 0);
    std::function<void()> content;   // draws one frame
    std::function<void()> onAppear;  // each time the window comes on screen
};

class Application {
public:
    explicit Application(MainQueueHooks hooks);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // main thread, all of them but wake().
    void addWindowGroup(WindowGroup group);
    // Opens the window of group `id` (empty: the main window); raises it when already open.
    void openWindow(std::string_view id);
    ScenePhaseTracker& scene() { return scene_; }

    // Opens the main window and runs until it closes; returns the exit code.
    int run();
    void quit();
    // any thread: wakes the loop so that a freshly posted block runs without waiting a frame.
    static void wake();

    // The running application, for windows opened by id from a screen.
    static Application* shared();

private:
    struct Window;
    void openNow(std::string_view id);
    Window* find(std::uint32_t sdlWindowId);
    void closeWindow(Window* w);
    void drawFrame(Window& w, double now);
    void updatePhase();

    MainQueueHooks hooks_;
    std::vector<WindowGroup> groups_;
    std::vector<std::unique_ptr<Window>> windows_;
    ScenePhaseTracker scene_;
    bool running_ = false;
    bool sdlReady_ = false;
    std::vector<std::string> pendingOpens_;  // opened between frames, never inside one
};

}  // namespace tavrel::ui
