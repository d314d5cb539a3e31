#pragma once
// The "Video passthrough" section of the Audio sheet: the camera switch, which camera, dim and
// face opacity, the video mode and burn blend, and the camera's diagnostics refreshed twice a
// second while they are on screen. It writes only settings keys; the face reacts to them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/video/CameraPassthrough.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/RepeatingTimer.h"

namespace tavrel {

class VideoPassthroughSettingsModel {
public:
    static constexpr const char* kNoCamerasText = "No cameras found on this device.";
    static constexpr const char* kNotAttachedSuffix = "  \u26a0 OUTPUT NOT ATTACHED";
    static constexpr const char* kInfo =
        "Video is held in memory for this session only \u2014 it is never written to disk and is gone when you close "
        "the app or hit CLEAR. Somewhere to keep it (Photos, iCloud, and other destinations) is coming.\n\n"
        "MOSAIC gives each take its own cell and grows the grid as takes accumulate (1 \u2192 4 \u2192 6 \u2192 9 "
        "\u2026), tiling the frame instead of stacking on it. Tiles are composited crisp \u2014 no blending \u2014 and "
        "a partial lap fills its own cell and leaves the rest alone.\n\n"
        "BURN-IN records video only while the loop is recording, and each lap composites on top of the last \u2014 "
        "the picture layers the way the audio does. Playback follows the audio play head, so there is no second "
        "transport to drift. Video is never saved or sent; it lives in memory and dies with CLEAR / NEW.\n\n"
        "Puts the live camera behind the controls. Video is drawn on screen only \u2014 never recorded, saved, or "
        "sent anywhere, and it does not touch the audio engine. Face opacity fades every dark panel so the camera "
        "reads through the whole face; Dim scrims the camera back so light-on-dark type stays legible in a bright "
        "room. Text and meters stay solid at any setting.";

    struct Services {
        defaults::Settings& settings;  // the standard store
        std::function<std::vector<video::CameraLens>()> lenses;
        std::function<std::uint64_t()> framesSeen;
        std::function<bool()> outputAttached;
        std::function<std::optional<std::string>()> problem;
        std::function<std::string()> tapeStats;  // the video tape's statistics line
        dispatch::DispatchQueue& main;
    };
    using Options = std::vector<std::pair<std::string, std::string>>;  // (label, value)

    explicit VideoPassthroughSettingsModel(Services services);
    ~VideoPassthroughSettingsModel();

    // main thread, all of them.
    // The sheet came on screen: lists the cameras and stores the first one's id when the stored
    // one is not among them (the empty text when there is none), even with the camera off.
    void appear();
    void disappear();
    // Reads the keys, once per frame; starts or stops the diagnostics' timer with the switch.
    void readSettings();

    bool cameraOn() const { return cameraOn_; }
    void setCameraOn(bool on);
    const std::vector<video::CameraLens>& cameras() const { return cameras_; }
    Options cameraOptions() const;
    const std::string& cameraDeviceID() const { return cameraDeviceID_; }
    void selectCamera(const std::string& id);

    double cameraDim() const { return cameraDim_; }
    void setCameraDim(double value);  // 0…0.9
    std::string dimText() const;      // "Dim  55%"
    double faceOpacity() const { return faceOpacity_; }
    void setFaceOpacity(double value);  // 0.15…1
    std::string faceOpacityText() const;

    static const Options& modeOptions();
    const std::string& videoMode() const { return videoMode_; }
    void setVideoMode(const std::string& value);
    bool showsBlend() const { return videoMode_ == "burn"; }
    static const Options& blendOptions();
    const std::string& burnBlend() const { return burnBlend_; }
    void setBurnBlend(const std::string& value);
    double burnOpacity() const { return burnOpacity_; }
    void setBurnOpacity(double value);  // 0.05…1
    std::string imprintText() const;    // "Imprint  50%"

    const std::string& diagLine() const { return diagLine_; }
    const std::string& tapeDiag() const { return tapeDiag_; }
    bool diagnosticsInRed() const { return !outputAttached_; }
    const std::optional<std::string>& problem() const { return problem_; }
    // The timer's work: the two diagnostics lines.
    void refreshDiagnostics();

    // round-down(value × 100) + "%": 0.29 shows 28%, as 0.29 × 100 is 28.999… in doubles.
    static std::string percent(double value);

private:
    double number(const char* key, double fallback);
    std::string text(const char* key, const char* fallback);

    Services services_;
    bool shown_ = false;
    bool cameraOn_ = false;
    double cameraDim_ = 0.55, faceOpacity_ = 0.55, burnOpacity_ = 0.5;
    std::string cameraDeviceID_, videoMode_ = "live", burnBlend_ = "imprint";
    bool outputAttached_ = false;
    std::optional<std::string> problem_;
    std::vector<video::CameraLens> cameras_;
    std::string diagLine_, tapeDiag_;
    std::unique_ptr<dispatch::RepeatingTimer> timer_;  // while the diagnostics are on screen
    dispatch::Liveness liveness_;                      // last: ends first
};

}  // namespace tavrel
