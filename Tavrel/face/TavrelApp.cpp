#include "Tavrel/face/TavrelApp.h"

#include <SDL.h>
#include <imgui.h>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/InstWindowView.h"
#include "Tavrel/face/PassthroughFaceCamera.h"
#include "Tavrel/face/PluginEditors.h"
#include "Tavrel/guide/ReduceMotion.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/video/ExportQueue.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/editors/PluginEditor.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/ui/OpenURL.h"

namespace tavrel {

namespace {

// The real share services: the exports, the members wall and the desktop's opener.
FaceShareServices faceShareServices(AppServices& services) {
    FaceShareServices share;
    share.exportVideo = [&services](const video::LoopAudio& loop, double sampleRate,
                                    std::shared_ptr<const video::VideoLoop> tape,
                                    video::VideoExport::Completion completion) {
        services.videoExport().start(loop.wav, loop.folder, sampleRate, std::move(tape), std::move(completion));
    };
    share.exportWave = [&services](video::WaveVideoExport::Spec spec, std::shared_ptr<media::ExportFolder> folder,
                                   video::WaveVideoExportService::Completion completion) {
        services.waveExport().start(std::move(spec), std::move(folder), std::move(completion));
    };
    share.wall = &services.membersWall();
    share.wallPageURL = services.membersWallPage();
    share.openURL = [](const std::string& url) {
        if (auto failed = ui::openURL(url)) log::line("Share", *failed);
    };
    return share;
}

// The face's tick: engine state reaches the screen at this rate, and frames come no faster.
constexpr double kTick = 1.0 / 30;

// The instrument's editor embeds into the instrument window (a window of its own where that one
// has no X11 id).
RequestEditor instrumentEditors() {
    return pluginEditorRequest({.parent =
                                    [] {
                                        const ui::Application* app = ui::Application::shared();
                                        return app ? app->nativeWindowId(routes::kInstrumentWindow) : std::nullopt;
                                    },
                                .minWidth = InstWindowModel::kMinWidth,
                                .minHeight = InstWindowModel::kMinHeight});
}

void closeInstrumentWindow() {
    if (ui::Application* app = ui::Application::shared()) app->closeWindow(routes::kInstrumentWindow);
}

}  // namespace

TavrelApp::TavrelApp(AppServices::Config config)
    : platform_(PlatformServices::system()),
      services_(std::move(config), platform_),
      guide_({&services_.training(), &services_.whatsNew(), [](std::string_view url) { return ui::openURL(url); },
              services_.whatsNew().current(), appBuild(), readReduceMotion(), &platform_.mainQueue}),
      instrumentWindow_(services_.engine().instrument(), platform_.mainQueue, instrumentEditors(),
                        closeInstrumentWindow) {}

TavrelApp::~TavrelApp() {
    if (tick_) tick_->cancel();
    liveness_.end();
}

namespace {

// The main screen's bounds; without a display (a headless frame) the window's own size.
ScreenSize mainScreenSize() {
    SDL_Rect bounds{};
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0)
        return {static_cast<double>(bounds.w), static_cast<double>(bounds.h)};
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    return {display.x, display.y};
}

}  // namespace

void TavrelApp::installFace() {
    face_.emplace(ContentViewModel::Deps{.engine = &services_.engine(),
                                         .mainQueue = &platform_.mainQueue,
                                         .session = &platform_.session,
                                         .settings = &services_.settings(),
                                         .library = &services_.library(),
                                         .training = &services_.training(),
                                         .whatsNew = &services_.whatsNew(),
                                         .camera = std::make_unique<PassthroughFaceCamera>(services_.camera()),
                                         .screen = mainScreenSize(),
                                         .documents = paths::documentsDirectory(),
                                         .clock = &platform_.mainQueue.clock(),
                                         .tapeQueue = nullptr,
                                         .openWindow = [this](std::string_view id) { openWindow(id); },
                                         .appGroup = services_.appGroup(),
                                         .share = faceShareServices(services_),
                                         .previewOutput = platform_.previewOutput});
    view_.emplace(*face_, guide_);
    tick_ = std::make_unique<dispatch::RepeatingTimer>(platform_.mainQueue, kTick, kTick, [this] {
        face_->onTick();
        if (running_) running_->requestRedraw();
    });
}

std::vector<ui::WindowGroup> TavrelApp::body() {
    ui::WindowGroup main;
    main.id = routes::kMainWindow;
    main.title = "Tavrel";
    main.defaultWidth = 1024;
    main.defaultHeight = 768;
    main.background = TRPalette::background;
    main.content = [this] {
        if (!face_) installFace();
        face_->restoreOnAppear();  // acts once
        guide_.drawToast();
        view_->draw();
        guide_.draw();
    };
    main.onAppear = [this] {
        // Xlib's default and SDL's end the process at any X error; a plug-in editor's, or one
        // after another client destroyed one of our windows, is no reason to stop a performance.
        editors::surviveXErrors();
        requestRecordPermission();
        // After this first frame: the plug-in scan must not hold up the window.
        platform_.mainQueue.post(liveness_.token().wrap([this] { services_.loadCatalogue(); }));
    };

    ui::WindowGroup instrument;
    instrument.id = routes::kInstrumentWindow;
    instrument.title = InstWindowModel::kTitle;
    instrument.defaultWidth = InstWindowModel::kDefaultWidth;
    instrument.defaultHeight = InstWindowModel::kDefaultHeight;
    instrument.minWidth = InstWindowModel::kMinWidth;
    instrument.minHeight = InstWindowModel::kMinHeight;
    instrument.background = TRPalette::background;
    instrument.content = [this] { drawInstWindow(instrumentWindow_); };
    instrument.onDisappear = [this] { instrumentWindow_.disappear(); };
    return {std::move(main), std::move(instrument)};
}

void TavrelApp::requestRecordPermission() {
    // Linux asks no question: the session holds the answer, and the engine reads it when it sets
    // up the session (playback only when denied). The start goes through the main queue, as it
    // would after an answer from another thread.
    platform_.mainQueue.post(liveness_.token().wrap([this] { services_.engine().start(); }));
}

void TavrelApp::watchScene(ui::ScenePhaseTracker& scene) {
    scene.watch([this](ui::ScenePhase phase) {
        if (face_) face_->onScenePhase(phase);
        // Leaving the front saved the transport and effects: to the disk now, not a turn later.
        if (phase != ui::ScenePhase::active) services_.flushSettings();
    });
}

void TavrelApp::finishSaves() {
    // Leaving saved the take in the background: the app goes once it is on disk. With the audio
    // stopped no recording can hold the save up.
    TavrelLibrary& library = services_.library();
    AudioEngine& engine = services_.engine();
    bool finished = true;
    if (library.saving()) {
        engine.stop();
        finished = library.finishSaves(5.0);
    }
    // The entries of what was saved go into the registry now: the main queue turns no more.
    library.finishPublishing();
    // A save that failed before the quit (a read-only library, another copy holding it, a full
    // disk) left the loop on the tape only: say so now, whether or not a save was running.
    const bool loopUnsaved = engine.loopFrames() >= 1 && (!face_ || face_->memory().loopUnsaved());
    if (!finished || (loopUnsaved && library.saveFailure()))
        log::line("Library", "⚠️ quitting with the loop not saved: " +
                                 library.saveFailure().value_or("the save did not finish"));
}

void TavrelApp::openWindow(std::string_view id) {
    if (running_) running_->openWindow(id);
}

int TavrelApp::run() {
    ui::Application loop(ui::mainQueueHooks());
    // Nothing on the face moves faster than its tick.
    loop.setMinFrameInterval(kTick);
    // Coming back to the front is the session's did-become-active.
    loop.scene().watch([this](ui::ScenePhase phase) {
        if (phase != ui::ScenePhase::active) return;
        platform_.session.postDidBecomeActive();
        guide_.setReduceMotion(readReduceMotion());
    });
    watchScene(loop.scene());
    for (ui::WindowGroup& group : body()) loop.addWindowGroup(std::move(group));
    running_ = &loop;
    const int status = loop.run();
    running_ = nullptr;
    finishSaves();
    return status;
}

}  // namespace tavrel
