#pragma once
// The application main loop: SDL2 windows with OpenGL 3 and Dear ImGui, one GL and ImGui context
// per window, driven on the main thread.
//
// [x] windows declared by id (title, default and minimum size, content, appear and disappear
//     actions), opened by id; groups may be added at any time
// [x] main queue drained and timers run between frames (through MainQueueHooks)
// [x] scene phase from focus, minimise and close; closing runs the background path first
// [x] mouse and every finger routed to the control each landed on (TouchRouter); focus loss and
//     minimising cancel every held pointer
// [x] every key press and release seen by a frame, in order, however short (InputBatch)
// [x] frames paced: at most at the display's rate (or a slower one the app sets), and only when
//     something changed (input, a window event, main-queue work, a redraw request); a frame that
//     looks the same as the one on screen is not sent to the GPU
// [x] on a display with GLX_MESA_copy_sub_buffer (Mesa, llvmpipe among them) a frame fills and
//     copies to the window only the rectangles that changed (FrameDamage); elsewhere, or with
//     TAVREL_WHOLE_FRAMES=1, each frame is drawn whole and swapped
// [x] a new window size or scale: a whole frame at it, never a copy from a back buffer that does
//     not hold the last frame at that size
// [x] glyphs baked when text first draws them (FontSet), before that frame is shown
// [x] the native X11 window id of an open window (plug-in editors embed into it)
// [x] a window another client destroys closes as if closed by its close button (the main
//     window: the app quits the ordinary way)
// [x] fonts per window (FontSet), reported once when missing; the main window's are built on a
//     thread of their own while SDL and GL start
// [ ] several instances of one window group (the platform offers one window per id here)
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/ScenePhase.h"

union SDL_Event;

namespace tavrel::ui {

struct PixelRect;

// Draws one frame of a window group's content, running its appear action first when the
// window has just come on screen (`appeared` false); the window keeps `appeared`.
struct WindowGroup;
void drawWindowContent(const WindowGroup& group, bool& appeared);

// How the loop reaches the main queue: run what is due (returns how many blocks ran), and how
// long until the next deadline.
struct MainQueueHooks {
    std::function<int()> runDue;
    std::function<std::optional<double>()> secondsUntilNextDeadline;
};

// The hooks for the app's dispatch main queue; also makes every post wake the loop.
MainQueueHooks mainQueueHooks();

struct WindowGroup {
    std::string id;     // empty for the main window
    std::string title;  // window title; the main window shows the app's name
    int defaultWidth = 1024;
    int defaultHeight = 768;
    int minWidth = 0;  // 0: no minimum
    int minHeight = 0;
    Color background = Color::rgb(0, 0, 0);
    std::function<void()> content;      // draws one frame
    std::function<void()> onAppear;     // once when the window opens (not on restore)
    std::function<void()> onDisappear;  // once when it closes, after what it showed was dismissed
};

class Application {
public:
    explicit Application(MainQueueHooks hooks);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // main thread, all of them but wake().
    void addWindowGroup(WindowGroup group);
    // Opens the window of group `id` (empty: the main window) between frames; raises it when
    // already open.
    void openWindow(std::string_view id);
    // Closes the window of group `id` between frames: what it shows is dismissed, its disappear
    // action runs. Closing the main window quits.
    void closeWindow(std::string_view id);
    bool isOpen(std::string_view id) const;
    // The X11 id of the open window of group `id`; none when it is not open or not on X11.
    std::optional<unsigned long> nativeWindowId(std::string_view id) const;
    // Frames the open window of group `id` has drawn (0 when it is not open): tests wait for the
    // next one rather than for time.
    std::uint64_t drawnFrames(std::string_view id) const;
    // Frames of that window sent to the screen; a frame that looks like the one shown is not.
    std::uint64_t shownFrames(std::string_view id) const;
    ScenePhaseTracker& scene() { return scene_; }

    // Opens the main window and runs until it closes; returns the exit code.
    int run();
    // The same loop in its steps, for a caller that drives it: start() brings SDL up and opens
    // the main window (false when it cannot); each step() waits at most `maxWait` seconds for
    // input, a due frame or a main-queue deadline, routes the input, runs the main queue and draws
    // the windows that are due (false once the app is to quit); finish() runs the background path
    // and closes every window.
    bool start();
    bool step(double maxWait = 1.0);
    void finish();

    void quit();
    // any thread: wakes the loop so that a freshly posted block runs without waiting a frame.
    static void wake();
    // main thread: something on screen may have changed outside any window's input (a model's
    // tick); every shown window draws once more, and shows the frame when it looks different.
    void requestRedraw();
    // main thread: frames come at most every `seconds` (the app's tick), never faster than the
    // display's rate.
    void setMinFrameInterval(double seconds);
    // Frames a window draws after its last change so ImGui's hover and layout settle.
    static constexpr int kSettleFrames = 2;

    // The running application, for windows opened by id from a screen.
    static Application* shared();

private:
    struct Window;
    struct FontBuild;
    void openNow(std::string_view id);
    Window* find(std::uint32_t sdlWindowId);
    Window* findGroup(std::string_view id) const;
    void destroyWindow(Window* w);
    void pump(double maxWait);
    void route(const SDL_Event& e, double now);
    // The close button (or its like) of `w`: the main window quits the app, another one closes.
    void requestClose(const Window& w);
    void routeSystemEvent(const SDL_Event& e);
    void routeWindowEvent(const SDL_Event& e, double now);
    void routeFinger(const SDL_Event& e, double now);
    // Mouse and keyboard: to the window's ImGui context now, or held for a later frame.
    void routeInput(const SDL_Event& e, double now);
    // Hands one input event to the window's ImGui context and pointer router.
    void deliverInput(Window& w, const SDL_Event& e, double now);
    // The pointer and buttons as the input handed to `w` so far leaves them.
    static void trackPointer(Window& w, const SDL_Event& e);
    // After the backend's NewFrame: ImGui's pointer and buttons are those trackPointer holds.
    static void readPointer(Window& w);
    // After a frame: the input events that waited for it, as many as the next frame takes.
    void releaseHeldInput(Window& w, double now);
    void drawDue(double now);
    // Runs one frame of `w` and shows it when it looks different; true when it did.
    bool drawFrame(Window& w, double now);
    // Runs `w`'s frame through ImGui, baking glyphs it lacked; true when the font texture is new.
    bool buildFrame(Window& w, double now);
    // Fills the changed rectangles of the built frame and copies them to the window, or, without
    // `copyParts` or when the back buffer is smaller than the frame, fills the whole frame and
    // swaps. True when it copied the rectangles.
    static bool paintFrame(Window& w, const std::vector<PixelRect>& changed, bool copyParts, bool newSize, int fbw,
                           int fbh);
    // Counts a frame that reached the screen and says when the window is on screen; with
    // TAVREL_EXIT_AFTER_FIRST_FRAME=1 the first one also quits.
    void frameShown(Window& w);
    void updatePhase();
    double nextFrameTime() const;

    MainQueueHooks hooks_;
    // Held by pointer: an open window points at its group while more are added.
    std::vector<std::unique_ptr<WindowGroup>> groups_;
    std::vector<std::unique_ptr<Window>> windows_;
    // The main window's fonts, built on a thread of their own while SDL and GL start.
    std::unique_ptr<FontBuild> firstFonts_;
    ScenePhaseTracker scene_;
    bool running_ = false;
    bool sdlReady_ = false;
    bool windowsChanged_ = false;
    double frameInterval_ = 1.0 / 60.0;
    double minFrameInterval_ = 0.0;
    std::vector<std::string> pendingOpens_;   // opened between frames, never inside one
    std::vector<std::string> pendingCloses_;  // closed between frames, never inside one
};

}  // namespace tavrel::ui
