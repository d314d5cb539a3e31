#pragma once
// The program's entry: builds the app's services, declares the main window and the instrument
// window, starts the engine when the main window appears, and runs the windows.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Tavrel/face/AppServices.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/InstWindowModel.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/ui/Application.h"

namespace tavrel {

class TavrelApp {
public:
    // main thread. The services first (the what's-new store exists before any screen); the main
    // face is built when the main window first draws, once the screen's size can be asked.
    explicit TavrelApp(AppServices::Config config);
    ~TavrelApp();
    TavrelApp(const TavrelApp&) = delete;
    TavrelApp& operator=(const TavrelApp&) = delete;

    AppServices& services() { return services_; }
    FaceGuide& guide() { return guide_; }
    InstWindowModel& instrumentWindow() { return instrumentWindow_; }
    // None before the main window's first frame.
    ContentViewModel* face() { return face_ ? &*face_ : nullptr; }
    ContentView* faceView() { return view_ ? &*view_ : nullptr; }

    // The window list: the main window (no id) and the instrument window, not shown at launch.
    std::vector<ui::WindowGroup> body();

    // The main window's appear action: ask for record permission; whatever the answer, start the
    // engine from the main queue.
    void requestRecordPermission();

    // The main face follows the scene's phases: focus lost is inactive, all windows minimised
    // background; quitting passes through both, so the face saves before the app goes.
    void watchScene(ui::ScenePhaseTracker& scene);

    // Opens the windows and runs until the main window closes, then waits for the take's last
    // save; returns the exit code.
    int run();
    // Waits for the library's saves to finish (the audio is stopped first) and records their
    // registry entries; says so when the loop is left unsaved, with the cause.
    void finishSaves();

private:
    void openWindow(std::string_view id);
    // The main face, its view and its 30 Hz tick on the main queue.
    void installFace();

    PlatformServices platform_;  // built here, handed down through services_
    AppServices services_;
    FaceGuide guide_;
    InstWindowModel instrumentWindow_;
    std::optional<ContentViewModel> face_;
    std::optional<ContentView> view_;
    std::unique_ptr<dispatch::RepeatingTimer> tick_;  // after face_: cancelled before the face goes
    ui::Application* running_ = nullptr;              // set while run() runs
    dispatch::Liveness liveness_;                     // last: blocks posted by this app end before it does
};

}  // namespace tavrel
