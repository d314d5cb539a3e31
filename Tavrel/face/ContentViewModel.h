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
// [SECTION] Camera background and video display (CameraModel.h)
// [SECTION] Share and export (ShareModel.h), top bar, overlays
//
// The main face's state and what its controls do. No ImGui here: tests drive it headless with a
// manual clock and a stepped engine; ContentView.cpp only reads it and calls its actions.
// Everything here runs on the main thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/SharedFXPatch.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "Tavrel/face/CameraModel.h"
#include "Tavrel/face/Control.h"
#include "Tavrel/face/FaceCamera.h"
#include "Tavrel/face/FaceFXChain.h"
#include "Tavrel/face/FaceSettings.h"
#include "Tavrel/face/MemoryModel.h"
#include "Tavrel/face/MixerModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/ShareModel.h"
#include "Tavrel/face/TransportModel.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/video/ScrubHeat.h"
#include "platform/audio/OutputOpener.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Liveness.h"
#include "platform/image/Image.h"
#include "platform/notify/ObserverToken.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ChangeWatcher.h"
#include "platform/ui/ScenePhase.h"
#include "platform/ui/Symbols.h"

namespace tavrel {

// Held by reference.
class TavrelLibrary;
class TRTrainingStore;
class TRWhatsNewStore;

// ---- [SECTION] Meters, logo and camera button tint ----

// Amber while the camera and preview-in-playback are both on, grey otherwise.
Color cameraButtonTint(bool cameraOn, bool previewInPlayback);

class ContentViewModel {
public:
    struct Deps {
        AudioEngine* engine = nullptr;
        dispatch::MainQueue* mainQueue = nullptr;  // the app's: where wall posts and camera readouts land
        audio::AudioSession* session = nullptr;    // the engine's: record permission, the Audio sheet's readouts
        defaults::Settings* settings = nullptr;    // the standard store
        TavrelLibrary* library = nullptr;
        TRTrainingStore* training = nullptr;
        TRWhatsNewStore* whatsNew = nullptr;
        std::unique_ptr<FaceCamera> camera;  // none: a NullCamera
        ScreenSize screen;                   // the main screen's bounds, read once
        // Where "burn-diag.txt" goes; none: no documents directory, nothing is written.
        std::optional<std::filesystem::path> documents;
        // Writes "burn-diag.txt" off the main thread; none: a serial queue of the face's own.
        std::shared_ptr<dispatch::DispatchQueue> diagnosticsQueue{};
        dispatch::Clock* clock = nullptr;  // the scrub heat's time (the app's: its main queue's); required
        // Runs the tape's burns and regrids; none: a serial queue of the tape's own.
        std::shared_ptr<dispatch::DispatchQueue> tapeQueue;
        OpenWindow openWindow{};  // the instrument window, from the "Audio" sheet; none: not opened
        // The App Group suite the shared effect patch goes through; none: sharing is off.
        defaults::Settings* appGroup = nullptr;
        std::unique_ptr<FaceFXChain> fxChain{};  // none: the engine's chain
        FaceShareServices share{};               // the share and export actions' services
        audio::OutputOpener previewOutput{};     // where the library sheet's previews play; required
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
    // "PRESS ● TO START" until the engine has a loop or a moving playhead, or a take loads.
    bool showsPrompt() const;
    // While the current take loads: "LOADING TAKE 42%", and that a RECORD press waits for it.
    std::optional<std::string> takeLoadingText() const;
    double takeLoadProgress() const { return memory_.takeLoadProgress(); }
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
    // Ends recording, DROP and a pending armed toggle at once and saves the current take as it
    // stands; once it is written, clears the tape for a new project that plays forward. A loop
    // that could not be saved stays on the tape (the library's problem says why), and so does one
    // recorded on, cleared, or whose record fade never settled before the save could read it. A
    // press while a save for it runs does nothing more.
    void newProject();
    // "+" waits for its save; the top bar shows it.
    bool newProjectPending() const { return newProjectPending_; }
    // How long "+" waits for the record fade to settle before it gives up, keeping the loop.
    static constexpr double kNewProjectSettleSeconds = 2.0;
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
    // The share and export actions with their sheets, the share button, the wall toast and the
    // save problem.
    ShareModel& share() { return share_; }
    const ShareModel& share() const { return share_; }
    // The top bar's camera button: it writes the camera switch and the playback preview, and this
    // frame's copy of them, like QUANT's binding.
    struct CameraButton {
        ui::Symbol symbol;
        const char* label;  // the accessibility label
        bool lit;           // amber on an amber wash: camera and playback preview both on
    };
    CameraButton cameraButton() const;
    void cameraButtonPressed();
    // The face's icon-only buttons, whose accessibility labels show as tooltips on hover.
    enum class LabelledButton { logo, library, camera, newProject, share, settings };
    const char* accessibilityLabel(LabelledButton button) const;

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
    int diagTick = 0;
    bool showLibrary = false;
    // RECORD was pressed while the current take loaded: the press acts once the take plays
    // (followRecordWhenLoaded), and the strip says so meanwhile. CLEAR and "+" drop it.
    bool recordWaitsForTake = false;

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
    void onScenePhase(ui::ScenePhase phase);

    // ---- Owned and shared objects ----
    // The camera, the video tape and the takes: the background, its pictures and the camera section.
    CameraModel& camera() { return camera_; }
    const CameraModel& camera() const { return camera_; }
    TavrelLibrary& library() { return library_; }
    const audio::OutputOpener& previewOutput() const { return previewOutput_; }
    dispatch::MainQueue& mainQueue() { return mainQueue_; }
    TRTrainingStore& training() { return training_; }
    TRWhatsNewStore& whatsNew() { return whatsNew_; }

private:
    ScrubHeat::Instant now() const;
    void watchSettings();
    void writeDiagnostics();
    // The tick's own steps; the rest are the sub-models'.
    void readWaveform();
    void followPlayhead(const EngineReadout& readout);
    void warmStrip(const EngineReadout& readout);
    void noteFirstLoop(const EngineReadout& readout);
    void followRecordWhenLoaded();
    bool recording() const { return transport_.recording(); }  // as the last tick read the engine

    defaults::Settings& store_;
    dispatch::MainQueue& mainQueue_;
    TavrelLibrary& library_;
    audio::OutputOpener previewOutput_;
    TRTrainingStore& training_;
    TRWhatsNewStore& whatsNew_;
    std::optional<std::filesystem::path> documents_;
    std::shared_ptr<dispatch::DispatchQueue> diagnosticsQueue_;
    // Set by the main thread when it hands a write to the queue, cleared by the queue when the
    // write is done: a slow disk skips periods rather than piling up writes.
    std::shared_ptr<std::atomic<bool>> diagnosticsInFlight_ = std::make_shared<std::atomic<bool>>(false);
    dispatch::Clock* clock_;
    FaceSettings settings_;
    ui::ChangeWatcher<bool> monitorWatch_;
    uint64_t ticks_ = 0;
    OpenWindow openWindow_;
    AudioSessionReadouts sessionReadouts_;

    // ---- [SECTION] Camera background and video display; share and export ----
    CameraModel camera_;  // before share_, which exports its tape
    ShareModel share_;

    // ---- [SECTION] Memory and phases ----
    void watchMemory();
    TransportModel transport_;
    MixerModel mixer_;
    MemoryModel memory_;  // after what it saves and restores
    // After what it refers to (the session readouts, the overdub switch), so it goes before them.
    std::unique_ptr<AudioSettingsModel> audioSettings_;
    ui::ChangeWatcher<bool> playingWatch_, fxSheetWatch_;
    bool newProjectPending_ = false;       // "+" waits for its save
    std::uint64_t newProjectPresses_ = 0;  // a save's outcome answers only the press that asked for it
    bool dropEndedByNewProject_ = false;   // "+" ended DROP while the finger stayed down
    void beginNewProject();
    // A pending "+" ends without a new project; `why` goes to the console.
    void abandonNewProject(const std::string& why);
    dispatch::Liveness liveness_;  // last: delayed blocks of the face check it
};

}  // namespace tavrel
