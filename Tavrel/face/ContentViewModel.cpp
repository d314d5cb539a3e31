/*
 * Connects the face's controls and drawing to the audio engine, the settings store and the
 * sub-models. A frame opens with beginFrame, which copies the stored settings and then lets the
 * watchers react; getters answer from that copy until the next frame, so a control that writes the
 * store updates the copy too. A record press runs through early returns: a loading take holds it,
 * a first take is marked, a whole-pass toggle waits for the seam, and otherwise layering flips
 * directly.
 */
#include "Tavrel/face/ContentViewModel.h"

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/PluginEditors.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "Tavrel/library/TavrelLibrary.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Tavrel/kit/FaceOpacity.h"
#include "Tavrel/video/WavePainter.h"
#include "platform/notify/NotificationCenter.h"

namespace tavrel {

// ---- [SECTION] Meters, logo and camera button tint ----

Color cameraButtonTint(bool cameraOn, bool previewInPlayback) {
    return cameraOn && previewInPlayback ? TRPalette::amber : TRPalette::grey;
}

// ---- Construction ----

ContentViewModel::ContentViewModel(Deps deps)
    : engine(*deps.engine),
      store_(*deps.settings),
      mainQueue_(*deps.mainQueue),
      library_(*deps.library),
      previewOutput_(std::move(deps.previewOutput)),
      training_(*deps.training),
      whatsNew_(*deps.whatsNew),
      documents_(std::move(deps.documents)),
      diagnosticsQueue_(deps.diagnosticsQueue
                            ? std::move(deps.diagnosticsQueue)
                            : std::make_shared<dispatch::SerialQueue>("app.quorvane.tavrel.diagnostics")),
      clock_(deps.clock),
      settings_(FaceSettings::read(store_)),
      openWindow_(std::move(deps.openWindow)),
      sessionReadouts_(*deps.session),
      camera_({.engine = *deps.engine,
               .store = *deps.settings,
               .mainQueue = *deps.mainQueue,
               .training = *deps.training,
               .settings = settings_,
               .effectMix = [this] { return mixer_.fxMix(); },
               .camera = std::move(deps.camera),
               .screen = deps.screen,
               .tapeQueue = std::move(deps.tapeQueue)}),
      share_({.engine = *deps.engine,
              .mainQueue = *deps.mainQueue,
              .store = *deps.settings,
              .library = *deps.library,
              .training = *deps.training,
              .tape = camera_.videoLoopRef(),
              .services = std::move(deps.share)}),
      transport_(*deps.engine),
      mixer_(*deps.engine,
             deps.fxChain ? std::move(deps.fxChain) : std::make_unique<EngineFXChain>(deps.engine->effectChain())),
      memory_({.engine = deps.engine,
               .settings = deps.settings,
               .appGroup = deps.appGroup,
               .library = deps.library,
               .transport = &transport_,
               .mixer = &mixer_}) {
    // The output is tested through the member because deps.previewOutput was already moved from in
    // the initialisers.
    assert(deps.engine && deps.mainQueue && deps.session && deps.settings && deps.library && deps.training &&
           deps.whatsNew && deps.clock && previewOutput_ &&
           "ContentViewModel needs the engine, the main queue, the session, the standard store, the library, both "
           "guide stores, a clock and an output for previews");
    // An interruption ended a recording: the record control shows it stopped.
    engine.setRecordingInterruptedHandler(liveness_.token().wrap([this] { transport_.takeLayering(); }));
}

// The engine loses its handler and the token ends before any member is destroyed, so callbacks
// that captured this do not reach a half-destroyed face.
ContentViewModel::~ContentViewModel() {
    engine.setRecordingInterruptedHandler(nullptr);
    liveness_.end();
}

// Settings are read before the watchers run, so handlers react to this frame's values, including
// what a button stored during the last one.
void ContentViewModel::beginFrame() {
    settings_ = FaceSettings::read(store_);
    watchSettings();
    watchMemory();
}

// monitorBinding only sets the transport's value; comparing that value here sends a change to the
// engine whichever code made it.
void ContentViewModel::watchSettings() {
    // The engine hears it first, then the switch is saved.
    monitorWatch_.observe(transport_.monitor().value(), [this](bool on) {
        engine.setMonitorOn(on);
        memory_.saveTransportState();
    });
}

// The setter updates the copy as well as the store, or the switch would show its old position
// until the next beginFrame. Both lambdas capture this, so the binding must not outlive the model.
ui::Binding<bool> ContentViewModel::wholePassBinding() {
    return {[this] { return settings_.wholePass; },
            [this](bool on) {
                settings_.wholePass = on;
                store_.set(keys::kWholePass, on);
            }};
}

ui::Binding<bool> ContentViewModel::monitorBinding() {
    return {[this] { return transport_.monitor().value(); }, [this](bool on) { transport_.monitor().set(on); }};
}

ui::Binding<bool> ContentViewModel::duotoneBinding() {
    return {[this] { return settings_.duotone; },
            [this](bool on) {
                settings_.duotone = on;
                store_.set(keys::kDuotone, on);
            }};
}

// Camera off is tested first and wins even if the preview setting is still on: off with preview on
// shows the plain camera, unlit. The lit case matches cameraButtonTint's amber.
ContentViewModel::CameraButton ContentViewModel::cameraButton() const {
    if (!settings_.cameraOn) return {ui::Symbol::camera, "Turn on the camera", false};
    if (settings_.previewInPlayback) return {ui::Symbol::cameraFill, "Hide camera preview during playback", true};
    return {ui::Symbol::cameraSlash, "Show camera preview during playback", false};
}

// There is no default case, so a compiler with switch warnings on can point out a new button
// without a label.
const char* ContentViewModel::accessibilityLabel(LabelledButton button) const {
    switch (button) {
        case LabelledButton::logo: return "What is this?";
        case LabelledButton::library: return "Library";
        case LabelledButton::camera: return cameraButton().label;
        case LabelledButton::newProject: return "New project";
        case LabelledButton::share: return "Share";
        case LabelledButton::settings: return "Audio settings";
    }
    return "";
}

// The first press from off turns on both settings, and later presses flip only the preview: off,
// then lit, then unlit, then lit again. This button does not turn the camera off.
void ContentViewModel::cameraButtonPressed() {
    // The face's change handler for the camera setting starts the camera at the next frame.
    if (!settings_.cameraOn) {
        store_.set(keys::kCameraPassthrough, true);
        store_.set(keys::kPreviewInPlayback, true);
        settings_.cameraOn = settings_.previewInPlayback = true;
        return;
    }
    settings_.previewInPlayback = !settings_.previewInPlayback;
    store_.set(keys::kPreviewInPlayback, settings_.previewInPlayback);
}

// The toggle comes first so that the save sees the switch's new position.
void ContentViewModel::fxSwitchPressed() {
    mixer_.toggleFX();
    memory_.saveFXState();
}

// The namespace is spelled out because the member's own name hides the free function.
double ContentViewModel::faceOpacity() const {
    return tavrel::faceOpacity(settings_.cameraOn, settings_.storedFaceOpacity);
}

ScrubHeat::Instant ContentViewModel::now() const {
    const double seconds = clock_->now();
    return ScrubHeat::Instant(std::chrono::duration<double>(seconds));
}

// ---- [SECTION] Waveform strip and scrubbing ----

void ContentViewModel::scrubChanged(float x, float width) {
    // x / 0 would carry infinity or NaN into progress and the drawing.
    if (!(width > 0)) return;
    double f = static_cast<double>(x) / width;
    // NaN compares false with everything, so it would pass through the clamp below unchanged and
    // reach the engine.
    if (!std::isfinite(f)) return;
    // A drag may leave the strip: on a width of 300, x = 330 gives 1.1 and becomes 1, while x =
    // -12 becomes 0.
    f = std::max(std::min(f, 1.0), 0.0);
    scrubbing = true;
    progress = f;
    engine.seek(f);
}

// No seek is needed here, as each accepted drag change has already sent its position.
void ContentViewModel::scrubEnded() { scrubbing = false; }

// Layering is tested before DROP, so red wins when both hold.
Color ContentViewModel::playheadColor() const {
    if (transport_.layering().value()) return TRPalette::red;
    if (transport_.dropHeld()) return TRPalette::amber;
    return TRPalette::text;
}

// The tape can still be empty while a take loads; without the last test the prompt would invite a
// press that recordPressed only holds back.
bool ContentViewModel::showsPrompt() const {
    return engine.loopFrames() == 0 && engine.playhead() == 0 && !memory_.takeLoading();
}

std::optional<std::string> ContentViewModel::takeLoadingText() const {
    if (!memory_.takeLoading()) return std::nullopt;
    // The cast truncates, so 0.999 reads 99% and the strip does not announce 100% early.
    const int percent = static_cast<int>(memory_.takeLoadProgress() * 100.0);
    std::string text = "LOADING TAKE " + std::to_string(percent) + "%";
    if (recordWaitsForTake) text += " \u2014 RECORD WHEN LOADED";
    return text;
}

image::ImageRef ContentViewModel::paintWave(int width, int height) const {
    if (width < 1 || height < 1) return nullptr;
    std::optional<image::Canvas> canvas = image::Canvas::make(width, height);
    if (!canvas) return nullptr;
    // An empty wave still goes on to finish the blank canvas, unlike the early null returns for no
    // size or no canvas.
    if (!wave.empty())
        video::WavePainter::draw(*canvas, wave, scrubHeat, true,
                                 {0, 0, static_cast<double>(width), static_cast<double>(height)});
    return std::move(*canvas).finish();
}

// ---- [SECTION] Transport: record ----

// What a press does, by state (QUANT = the keys::kWholePass setting):
//
//   engine loop | face layering | QUANT || writes
//   ------------+---------------+-------++------------------------------------------------------
//   none        | yes           | –     || markRequested; overdub off: layering off
//   ≥ 1 frame   | –             | on    || requestArm(!layering); the face's layering waits for
//               |               |       || the tick to read the engine's after the seam
//   otherwise   | –             | –     || layering flipped at once (the engine's, read back)
void ContentViewModel::recordPressed() {
    // A first take now would record over the take coming onto the tape: the strip says so.
    if (memory_.takeLoading()) {
        // Pressing again while loading leaves the flag set rather than cancelling it, and play and
        // layering stay untouched.
        recordWaitsForTake = true;
        return;
    }
    // A pending new project would clear the tape once its save is written, so it is called off
    // before recording touches the loop.
    abandonNewProject("recording started again before the loop was saved, so it stays");
    if (!transport_.playing().value()) transport_.playing().set(true);
    // Layering with no loop yet means the first take is running, so the press marks it instead of
    // toggling. With overdub on, layering carries on past the mark.
    if (engine.loopFrames() <= 0 && transport_.layering().value()) {
        engine.requestMark();
        if (!transport_.overdubMode().value()) transport_.layering().set(false);
        return;
    }
    if (settings_.wholePass && engine.loopFrames() >= 1) {
        // The target comes from the face's layering, which this branch leaves alone. With layering
        // off, a press sends true, and a second press before the tick updates the face sends true
        // again.
        const bool target = !transport_.layering().value();
        // A clear may have landed in between: then there is no seam to wait for.
        if (engine.loopFrames() >= 1)
            engine.requestArm(target);
        else
            engine.setLayering(target);
        return;
    }
    // An idle press on an empty tape lands here even with QUANT on: loopFrames() is 0, so there is
    // no seam to wait for and the first take starts at once.
    transport_.layering().set(!transport_.layering().value());
}

// Armed is tested before layering, so a pending switch-off blinks too instead of showing the
// steady recording look. Idle falls back to the struct's defaults.
ContentViewModel::RecordLook ContentViewModel::recordLook() const {
    if (transport_.armed())
        return transport_.armBlink() ? RecordLook{1.0, TRPalette::red.opacity(0.3f), 0.6}
                                     : RecordLook{0.25, TRPalette::red.opacity(0.06f), 0};
    if (transport_.layering().value()) return {1.0, TRPalette::red.opacity(0.18f), 0.8};
    return {};
}

// Built on the first call and reused on later draws, so the sheet keeps its state while open. The
// returned reference is good only until settingsClosed.
AudioSettingsModel& ContentViewModel::audioSettings() {
    if (!audioSettings_)
        audioSettings_ = std::make_unique<AudioSettingsModel>(AudioSettingsModel::Services{
            engine, sessionReadouts_, transport_.overdubMode().bindingSavedTo(store_), engine.instrument(), openWindow_,
            [token = liveness_.token(), this](std::function<void()> block) {
                // The block runs later on the main queue, perhaps after the face is gone; the
                // token's wrapper guards against that.
                mainQueue_.post(token.wrap(std::move(block)));
            },
            [this] { showSettings = false; }, &mainQueue_, pluginEditorRequest()});
    return *audioSettings_;
}

// The sheet's own close callback only clears showSettings. Dropping the model there instead would
// destroy it while its callback is still running.
void ContentViewModel::settingsClosed() { audioSettings_.reset(); }

}  // namespace tavrel
