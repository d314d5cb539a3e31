#pragma once
// [SECTION] The tick's steps: takes, laps, camera supervision, preview cell, the tape's length
// [SECTION] Change handlers: video mode, camera switch and device
// [SECTION] Layers and providers: what the background shows
// [SECTION] The Audio sheet's camera section
//
// The face's camera and video tape: the camera behind the controls, the tape its frames burn
// into, the takes and laps the tape follows, and the burn handler the camera's frame thread runs.
// It owns the camera, the tape and what the frame thread shares with it. Main thread, except
// where a provider says.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/face/CameraBackground.h"
#include "Tavrel/face/FaceCamera.h"
#include "Tavrel/face/FaceSettings.h"
#include "Tavrel/face/VideoPassthroughSettingsModel.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/video/BurnView.h"
#include "Tavrel/video/LapLayering.h"
#include "Tavrel/video/VideoLoop.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ChangeWatcher.h"

namespace tavrel {

// The aspect the video tape is sized from: width / max(height, 1).
struct ScreenSize {
    double width = 0, height = 0;
};
double tapeAspect(ScreenSize screen);

class CameraModel {
public:
    struct Deps {
        AudioEngine& engine;                 // the tape plays at its playhead; the burn handler reads its laps
        defaults::Settings& store;           // the standard store, which the camera section writes
        dispatch::MainQueue& mainQueue;      // where the camera section's readouts land
        TRTrainingStore& training;           // "camera", "first-layer" and "mosaic"
        const FaceSettings& settings;        // this frame's settings, as the face read them
        std::function<float()> effectMix;    // the FX mix fader as the face holds it: the tint's hue
        std::unique_ptr<FaceCamera> camera;  // none: a NullCamera
        ScreenSize screen;                   // the main screen's bounds, read once
        // Runs the tape's burns and regrids; none: a serial queue of the tape's own.
        std::shared_ptr<dispatch::DispatchQueue> tapeQueue;
    };
    explicit CameraModel(Deps deps);
    // Takes the burn handler away before the tape goes (the frame thread may be inside it), then
    // stops the camera.
    ~CameraModel();
    CameraModel(const CameraModel&) = delete;
    CameraModel& operator=(const CameraModel&) = delete;

    // ---- [SECTION] The tick's steps ----
    // A take begins at each seam while frames may be laid: the second ticks "first-layer", one in
    // mosaic mode with the camera on ticks "mosaic".
    void followTakes(const EngineReadout& readout);
    // The lap hand-off to the camera's frame thread.
    void handOffLap(const EngineReadout& readout);
    // While on: tried again about once a second until it runs or reports a problem. While off:
    // stopped.
    void superviseCamera();
    // The mosaic's preview cell, written only on change.
    void placePreviewCell(const EngineReadout& readout);
    // The tape follows the loop's length while frames may burn (burn or mosaic, camera on).
    void sizeTapeToLoop(const EngineReadout& readout);

    // ---- [SECTION] Change handlers ----
    // The face's beginFrame runs these after reading the settings: the video mode's settings and
    // the mix install the burn handler anew, then the camera switch, then the device. Never for
    // the first value seen.
    void watchSettings();
    // Installs the burn handler for the current video settings, or removes it.
    void applyVideoMode();
    void onCameraToggle(bool on);
    // A running camera reopens its session on the new device; off: the next start opens it.
    void onCameraDeviceChange();
    // The face appears or comes to the front: the camera starts when its switch is on.
    void startIfOn();
    // The face leaves the front.
    void stop() { camera_->stop(); }
    // A cleared loop or a new project: the tape's layers, its slot gate and the take clock.
    void resetLayers();

    // ---- [SECTION] Layers and providers ----
    // This frame's background, from this frame's settings.
    CameraBackground cameraBackground() const;
    // The pictures the layers show, each asked once per displayed frame: the camera's latest
    // frame (tinted at the effect mix with duotone on) covering the tape, and the tape's picture
    // under the playhead. Either may give none.
    video::PictureProvider livePreview();
    video::PictureProvider playbackPicture();
    // The counters every burn view of this face draws into (the camera's, else the model's own).
    video::BurnStats& burnStats();

    // ---- [SECTION] The Audio sheet's camera section ----
    // Made (and shown) with the sheet, dropped when it closes.
    VideoPassthroughSettingsModel& videoSettings();
    void videoSettingsClosed();

    // ---- What it owns ----
    FaceCamera& device() { return *camera_; }
    const FaceCamera& device() const { return *camera_; }
    video::VideoLoop& videoLoop() { return *videoLoop_; }
    const video::VideoLoop& videoLoop() const { return *videoLoop_; }
    const std::shared_ptr<video::VideoLoop>& videoLoopRef() const { return videoLoop_; }
    video::LapSync& lapSync() { return *lapSync_; }
    const video::TakeClock& takeClock() const { return takeClock_; }
    const std::optional<image::UnitRect>& previewCell() const { return previewCell_; }
    int cameraRetry() const { return cameraRetry_; }  // ticks since the last start while it is not running

private:
    bool recording() const;

    AudioEngine& engine_;
    defaults::Settings& store_;
    dispatch::MainQueue& mainQueue_;
    TRTrainingStore& training_;
    const FaceSettings& settings_;
    std::function<float()> effectMix_;
    std::unique_ptr<FaceCamera> camera_;
    std::shared_ptr<video::VideoLoop> videoLoop_;
    std::shared_ptr<video::SlotGate> burnGate_ = std::make_shared<video::SlotGate>();
    std::shared_ptr<video::LapSync> lapSync_ = std::make_shared<video::LapSync>();
    video::TakeClock takeClock_;
    std::optional<image::UnitRect> previewCell_;
    int cameraRetry_ = 0;
    struct LivePreviewMemo;
    // The live picture made for the latest frame, kept while that frame and the tint stay.
    std::shared_ptr<LivePreviewMemo> livePreviewMemo_;
    video::BurnStats ownBurnStats_;                                 // without a camera's counters
    std::unique_ptr<VideoPassthroughSettingsModel> videoSettings_;  // while the sheet shows
    ui::ChangeWatcher<std::string> videoModeWatch_, burnBlendWatch_, cameraDeviceWatch_;
    ui::ChangeWatcher<double> burnOpacityWatch_;
    ui::ChangeWatcher<bool> duotoneWatch_, cameraOnWatch_;
    ui::ChangeWatcher<float> fxMixWatch_;
};

}  // namespace tavrel
