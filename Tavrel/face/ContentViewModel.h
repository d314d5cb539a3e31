#pragma once
// [SECTION] Settings keys (read once per frame)
// [SECTION] Meters, logo and camera button tint
// [SECTION] The 30 Hz tick (ContentViewTick.cpp)
// [SECTION] Waveform strip and scrubbing
// [SECTION] Transport: record
// [SECTION] Transport: stop, direction, DROP, CLEAR, new project (ContentViewTransport.cpp)
// [SECTION] Mixer: the meters, pad, FX mix, patches and FX switch (MixerModel.h); DUO, the FX switch's save
// [SECTION] Sheets
// [SECTION] Memory: transport and effect state, the take's autosave (MemoryModel.h)
// [SECTION] Appearing and scene phases (ContentViewPhases.cpp)
// [SECTION] Camera background and video display (ContentViewCamera.cpp)
// [SECTION] Share and export, top bar, overlays (ContentViewShare.cpp)
//
// The main face's state and what its controls do. No ImGui here: tests drive it headless with a
// manual clock and a stepped engine; ContentView.cpp only reads it and calls its actions.
// Everything here runs on the main thread.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/SharedFXPatch.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "Tavrel/face/CameraBackground.h"
#include "Tavrel/face/Control.h"
#include "Tavrel/face/FaceCamera.h"
#include "Tavrel/face/FaceFXChain.h"
#include "Tavrel/face/MemoryModel.h"
#include "Tavrel/face/MixerModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/TransportModel.h"
#include "Tavrel/face/VideoPassthroughSettingsModel.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "Tavrel/share/MembersWall.h"
#include "Tavrel/share/ShareTargetsModel.h"
#include "Tavrel/share/WaveExportModel.h"
#include "Tavrel/video/BurnView.h"
#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/VideoExport.h"
#include "Tavrel/video/VideoLoop.h"
#include "Tavrel/video/WaveVideoExport.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Liveness.h"
#include "platform/image/Image.h"
#include "platform/notify/ObserverToken.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ChangeWatcher.h"
#include "platform/ui/ScenePhase.h"
#include "platform/ui/ShareSheet.h"
#include "platform/ui/Symbols.h"

namespace tavrel {

// ---- [SECTION] Settings ----

// The face's ten settings in the standard store (keys in SettingsKeys.h), as one frame reads them.
struct FaceSettings {
    bool cameraOn = false;
    double cameraDim = 0.55;
    double faceOpacity = 0.55;
    std::optional<double> storedFaceOpacity;  // none: never written (the panels' rule needs to know)
    std::string cameraDeviceID;
    std::string burnBlendRaw = "imprint";  // as stored; unknown text reads as imprint
    double burnOpacity = 0.5;
    std::string videoModeRaw = "live";  // as stored; unknown text reads as live
    bool previewInPlayback = true;
    bool duotone = false;
    bool wholePass = true;

    video::VideoMode videoMode() const { return video::videoModeFrom(videoModeRaw); }
    video::BurnBlend burnBlend() const { return video::burnBlendFrom(burnBlendRaw); }

    // Each key once; an absent key gives its default. Writes nothing.
    static FaceSettings read(defaults::Settings& store);
    bool operator==(const FaceSettings&) const = default;
};

// ---- [SECTION] Meters, logo and camera button tint ----

// Amber while the camera and preview-in-playback are both on, grey otherwise.
Color cameraButtonTint(bool cameraOn, bool previewInPlayback);

// The aspect the video tape is sized from: width / max(height, 1).
struct ScreenSize {
    double width = 0, height = 0;
};
double tapeAspect(ScreenSize screen);

// ---- [SECTION] Share and export, top bar, overlays ----

// What the face's share and export actions run on; AppServices hands in the real services.
struct FaceShareServices {
    // The video tape as a movie with the loop's audio; the completion runs once, on the main queue.
    std::function<void(AudioEngine&, std::shared_ptr<const video::VideoLoop>, video::VideoExport::Completion)>
        exportVideo;
    // The wave video; without a loop the completion gets noAudio at once.
    std::function<void(AudioEngine&, const std::string& name, video::WaveVideoExport::Orientation, int repeats,
                       video::WaveVideoExportService::Completion)>
        exportWave;
    share::MembersWall* wall = nullptr;  // none: posts fail
    // The members wall page the wall toast opens; empty: the toast only hides.
    std::string wallPageURL;
    std::function<void(const std::string& url)> openURL;
    ui::ShareSheetModel::Services sheet;  // the in-app share sheet's opener and clipboard
};

class AppServices;
// The real services: the exports, the members wall and the desktop's opener.
FaceShareServices faceShareServices(AppServices& services);

class ContentViewModel {
public:
    struct Deps {
        AudioEngine* engine = nullptr;
        dispatch::MainQueue* mainQueue = nullptr;  // the app's: where the members wall's posts finish
        audio::AudioSession* session = nullptr;    // the engine's: record permission, the Audio sheet's readouts
        defaults::Settings* settings = nullptr;    // the standard store
        TavrelLibrary* library = nullptr;
        TRTrainingStore* training = nullptr;
        TRWhatsNewStore* whatsNew = nullptr;
        std::unique_ptr<FaceCamera> camera;  // none: a NullCamera
        ScreenSize screen;                   // the main screen's bounds, read once
        // Where "burn-diag.txt" goes; none: no documents directory, nothing is written.
        std::optional<std::filesystem::path> documents;
        dispatch::Clock* clock = nullptr;  // the scrub heat's time; none: the system clock
        // Runs the tape's burns and regrids; none: a serial queue of the tape's own.
        std::shared_ptr<dispatch::DispatchQueue> tapeQueue;
        OpenWindow openWindow{};  // the instrument window, from the "Audio" sheet; none: not opened
        // The App Group suite the shared effect patch goes through; none: sharing is off.
        defaults::Settings* appGroup = nullptr;
        std::unique_ptr<FaceFXChain> fxChain{};  // none: the engine's chain
        FaceShareServices share{};               // the share and export actions' services
    };
    explicit ContentViewModel(Deps deps);
    ~ContentViewModel();
    ContentViewModel(const ContentViewModel&) = delete;
    ContentViewModel& operator=(const ContentViewModel&) = delete;

    // ---- [SECTION] Settings keys ----
    // The start of every frame: reads the settings once, then runs the change handlers (never
    // for the first value seen).
    void beginFrame();
    const FaceSettings& settings() const { return settings_; }
    // QUANT's binding: shows this frame's value, writes the store (and this frame's copy).
    ui::Binding<bool> wholePassBinding();
    // MONITOR's binding: the face's `monitor`; a change reaches the engine at the next frame.
    ui::Binding<bool> monitorBinding();

    // ---- [SECTION] Meters, logo and camera button tint ----
    // Opacity of the faded panels: 1 with the camera background off.
    double faceOpacity() const;
    Color cameraButtonTint() const { return tavrel::cameraButtonTint(settings_.cameraOn, settings_.previewInPlayback); }

    // ---- [SECTION] The 30 Hz tick ----
    static constexpr int kWaveBins = 180;
    static constexpr const char* kDiagnosticsFile = "burn-diag.txt";
    // One tick: engine state into the face, the scrub heat, takes and laps for the video tape,
    // training, camera supervision, diagnostics and the autosave.
    void onTick();
    // The diagnostics file's three lines.
    std::string diagnosticsText() const;
    // Ticks run so far: the strip repaints once per tick.
    uint64_t ticks() const { return ticks_; }

    // ---- [SECTION] Waveform strip and scrubbing ----
    // A drag change at `x` on a strip `width` wide (the first touch too): scrubs and seeks.
    // Ignored while the strip has no width.
    void scrubChanged(float x, float width);
    void scrubEnded();
    Color playheadColor() const;
    // "PRESS ● TO START" until the engine has a loop or a moving playhead.
    bool showsPrompt() const;
    // The bins and their glow on a `width` × `height` canvas (transparent elsewhere); none
    // without size or memory.
    image::ImageRef paintWave(int width, int height) const;

    // ---- [SECTION] Transport: record ----
    void recordPressed();
    // The record button's look: symbol opacity, background and glow by state; armed as the last
    // tick read the engine.
    struct RecordLook {
        double symbolOpacity = 0.55;
        Color background = TRPalette::panel;
        double glow = 0;
    };
    RecordLook recordLook() const;

    // ---- [SECTION] Transport: stop, direction, DROP, CLEAR, new project ----
    // Each writes the face's state, then the engine's fields, then saves; none waits for the
    // render thread. main thread.
    void stopPressed();
    // The backward button passes true, the forward button false; `lit` as directionLit says.
    void directionPressed(bool lit, bool backward);
    bool directionLit(bool backward) const { return transport_.directionLit(backward); }
    // Every change of the DROP pad's press; nothing while already held.
    void dropPressed();
    // The press ended: lifted, or cancelled (focus lost) — a cancel must not leave DROP held.
    void dropReleased();
    void clearLoop();
    void newProject();
    void setReversed(bool value);
    void playForward();
    void resetVideoLayers();

    // ---- [SECTION] Mixer ----
    // The meters, the pad, the FX mix fader, the patch buttons and the switch's state.
    MixerModel& mixer() { return mixer_; }
    const MixerModel& mixer() const { return mixer_; }
    // DUO's binding: the keys::kDuotone setting, like QUANT's.
    ui::Binding<bool> duotoneBinding();
    // The FX switch: the whole chain on or off, saved and published at once.
    void fxSwitchPressed();

    // ---- [SECTION] Share and export, top bar, overlays ----
    // The system share sheet's file, in its own export folder; a fresh UUID each time, so
    // sharing one file twice presents twice.
    struct ShareItem {
        std::string id;
        std::filesystem::path url;
        std::shared_ptr<media::ExportFolder> folder;
    };
    std::optional<ShareItem> shareItem;  // set through presentShare(), cleared by shareSheetClosed()
    // The exports' states: "" idle, "…" running, "✗" (the wave export: "✗ <why>") failed. They
    // live here, not in the sheets, so a sheet reopened mid-export shows the export it started.
    std::string videoState, waveState;
    static constexpr const char* kBusy = "\xe2\x80\xa6";
    static constexpr const char* kFailed = "\xe2\x9c\x97";

    // The share-targets rows.
    void systemShareWAV();
    void exportVideoTape();
    void shareToWall();
    // The wave-video request: renames the current take, exports, and on success ticks
    // "wave-video" before `completion` hears of it. No busy guard of its own.
    void exportWaveVideo(const std::string& name, video::WaveVideoExport::Orientation orientation, int repeats,
                         video::WaveVideoExportService::Completion completion);
    // The wave sheet's EXPORT: ignored while waveState is "…"; the result lands in waveState and a
    // finished movie is handed on even when the sheet is gone.
    void waveExportPressed(const std::string& name, video::WaveVideoExport::Orientation orientation, int repeats);
    void shareWaveVideo(video::ExportedMovie movie);
    // Presents the share sheet with `file`; `folder` goes when the sheet closes (see below).
    void presentShare(std::filesystem::path file, std::shared_ptr<media::ExportFolder> folder);
    // The share sheet's model for the current item; none without one.
    ui::ShareSheetModel* shareSheet();
    // The share sheet closed: its folder goes, unless Open or Show in folder handed the file to
    // an outside program, which may still read it (the next start sweeps it then).
    void shareSheetClosed();

    // The sheets' models, one per presentation; their draw functions read them.
    share::ShareTargetsModel& shareTargets();
    share::WaveExportModel& waveExportSheet();
    void shareTargetsClosed() { shareTargets_.reset(); }
    void waveExportClosed() { waveExport_.reset(); }

    // The top bar.
    struct CameraButton {
        ui::Symbol symbol;
        const char* label;  // the accessibility label
        bool lit;           // amber on an amber wash: camera and playback preview both on
    };
    CameraButton cameraButton() const;
    void cameraButtonPressed();
    bool shareEnabled() const { return engine.loopFrames() >= 1; }
    void sharePressed();

    // The wall toast.
    share::WallPostModel& wall() { return *wallPost_; }
    bool wallShared() const { return wallPost_->wallShared(); }
    void wallToastTapped();

    // The library's last failed save, import or delete, else the last WAV share that could not
    // be written: shown on the face until a later save (or share) succeeds or the performer taps
    // it away.
    std::optional<std::string> saveProblem() const { return library_.problem() ? library_.problem() : shareProblem_; }
    void saveProblemTapped() {
        library_.dismissProblem();
        shareProblem_.reset();
    }

    // ---- Face state (plain fields; the draw function reads them, tests set them) ----
    AudioEngine& engine;
    // Record, play, direction, MONITOR, overdub, DROP's hold and the arm blink.
    TransportModel& transport() { return transport_; }
    const TransportModel& transport() const { return transport_; }
    double progress = 0;
    bool scrubbing = false;
    std::vector<std::pair<float, float>> wave;
    ScrubHeat scrubHeat;
    int heatPulse = 0;
    bool showSettings = false;
    int diagTick = 0, cameraRetry = 0;
    video::TakeClock takeClock;
    std::optional<image::UnitRect> previewCell;
    bool showInfo = false;
    bool showShare = false, showWaveExport = false;
    bool showLibrary = false;

    // The "Audio" sheet's model while showSettings is set: one per presentation, made when the
    // sheet first draws and dropped when it closes (settingsClosed).
    AudioSettingsModel& audioSettings();
    void settingsClosed();

    // ---- [SECTION] Memory: transport and effect state ----
    // Saving and restoring the switches, levels and effect chain, the shared patch, the take's
    // dirty mark and autosave.
    MemoryModel& memory() { return memory_; }
    const MemoryModel& memory() const { return memory_; }

    // ---- [SECTION] Appearing and scene phases ----
    // Acts once: the current take into the engine, transport and effect state, the camera.
    void restoreOnAppear();
    // Installs the burn handler for the current video settings, or removes it.
    void applyVideoMode();
    void onScenePhase(ui::ScenePhase phase);
    void onCameraToggle(bool on);
    void onCameraDeviceChange();

    // ---- Owned and shared objects ----
    FaceCamera& camera() { return *camera_; }
    TavrelLibrary& library() { return library_; }
    dispatch::MainQueue& mainQueue() { return mainQueue_; }
    TRTrainingStore& training() { return training_; }
    TRWhatsNewStore& whatsNew() { return whatsNew_; }
    video::VideoLoop& videoLoop() { return *videoLoop_; }
    const std::shared_ptr<video::VideoLoop>& videoLoopRef() const { return videoLoop_; }
    video::SlotGate& burnGate() { return *burnGate_; }
    video::LapSync& lapSync() { return *lapSync_; }

    // ---- [SECTION] Camera background and video display (ContentViewCamera.cpp) ----
    // This frame's background, from this frame's settings.
    CameraBackground cameraBackground() const;
    // The pictures the layers show, each asked once per displayed frame: the camera's latest
    // frame (tinted at the effect mix with duotone on) covering the tape, and the tape's picture
    // under the playhead. Either may give none.
    video::PictureProvider livePreview();
    video::PictureProvider playbackPicture();
    // The counters every burn view of this face draws into (the camera's, else the face's own).
    video::BurnStats& burnStats();
    // The Audio sheet's "Video passthrough" section: made (and shown) with the sheet, dropped
    // when it closes.
    VideoPassthroughSettingsModel& videoSettings();
    void videoSettingsClosed();

private:
    ScrubHeat::Instant now() const;
    void watchSettings();
    void superviseCamera();
    void writeDiagnostics();
    bool recording() const { return transport_.recording(); }  // as the last tick read the engine

    defaults::Settings& store_;
    dispatch::MainQueue& mainQueue_;
    TavrelLibrary& library_;
    TRTrainingStore& training_;
    TRWhatsNewStore& whatsNew_;
    std::unique_ptr<FaceCamera> camera_;
    std::optional<std::filesystem::path> documents_;
    dispatch::Clock* clock_;
    std::shared_ptr<video::VideoLoop> videoLoop_;
    std::shared_ptr<video::SlotGate> burnGate_ = std::make_shared<video::SlotGate>();
    std::shared_ptr<video::LapSync> lapSync_ = std::make_shared<video::LapSync>();
    FaceSettings settings_;
    ui::ChangeWatcher<bool> monitorWatch_;
    uint64_t ticks_ = 0;
    OpenWindow openWindow_;
    AudioSessionReadouts sessionReadouts_;
    std::unique_ptr<AudioSettingsModel> audioSettings_;  // goes before what it refers to

    // ---- [SECTION] Camera background and video display ----
    struct LivePreviewMemo;
    // The live picture made for the latest frame, kept while that frame and the tint stay.
    std::shared_ptr<LivePreviewMemo> livePreviewMemo_;
    video::BurnStats ownBurnStats_;                                 // without a camera's counters
    std::unique_ptr<VideoPassthroughSettingsModel> videoSettings_;  // while the sheet shows
    // ---- [SECTION] Share and export, top bar, overlays ----
    void setUpSharing(FaceShareServices services);
    void videoExportFinished(const video::VideoExport::Result& result);
    void waveExportFinished(const video::WaveVideoExportService::Result& result);
    FaceShareServices share_;
    std::unique_ptr<share::MembersWall> nullWall_;
    std::shared_ptr<media::ExportFolder> wallFolder_;
    std::optional<std::string>
        shareProblem_;  // the last WAV share that could not be written  // the posted WAV's, until the next post
    std::unique_ptr<share::WallPostModel> wallPost_;
    std::optional<ui::ShareSheetModel> shareSheet_;
    std::string shareSheetFor_;  // the item id shareSheet_ was made for
    std::optional<share::ShareTargetsModel> shareTargets_;
    std::optional<share::WaveExportModel> waveExport_;
    dispatch::Liveness shareLiveness_;  // export completions and timers check it

    // ---- [SECTION] Memory and phases ----
    void watchMemory();
    TransportModel transport_;
    MixerModel mixer_;
    MemoryModel memory_;  // after what it saves and restores
    ui::ChangeWatcher<bool> playingWatch_, duotoneWatch_, cameraOnWatch_, fxSheetWatch_;
    ui::ChangeWatcher<std::string> videoModeWatch_, burnBlendWatch_, cameraDeviceWatch_;
    ui::ChangeWatcher<double> burnOpacityWatch_;
    ui::ChangeWatcher<float> fxMixWatch_;
    dispatch::Liveness liveness_;  // last: delayed blocks of the face check it
};

}  // namespace tavrel
