// The face's life around its work: the one restore when it first shows, what it does when the
// app becomes active or leaves the front, and the handlers of the video and camera settings.
// Main thread, all of it.
#include <string>

#include "Tavrel/face/ContentViewModel.h"
#include "platform/audio/AudioSession.h"

namespace tavrel {

// ---- Change handlers (run by beginFrame, in this order; never for the first value) ----

void ContentViewModel::watchMemory() {
    playingWatch_.observe(transport_.playing().value(), [this](bool) { memory_.saveTransportState(); });
    videoModeWatch_.observe(settings_.videoModeRaw, [this](const std::string&) { applyVideoMode(); });
    burnBlendWatch_.observe(settings_.burnBlendRaw, [this](const std::string&) { applyVideoMode(); });
    burnOpacityWatch_.observe(settings_.burnOpacity, [this](double) { applyVideoMode(); });
    duotoneWatch_.observe(settings_.duotone, [this](bool) { applyVideoMode(); });
    // The tint's hue follows the mix.
    fxMixWatch_.observe(mixer_.fxMix(), [this](float) {
        if (settings_.duotone) applyVideoMode();
    });
    cameraOnWatch_.observe(settings_.cameraOn, [this](bool on) { onCameraToggle(on); });
    cameraDeviceWatch_.observe(settings_.cameraDeviceID, [this](const std::string&) { onCameraDeviceChange(); });
    // However the effect chain sheet closes (Done, Escape, a swipe), the chain is saved.
    fxSheetWatch_.observe(mixer_.fxChainShown(), [this](bool shown) {
        if (!shown) memory_.saveFXState();
    });
}

// ---- Appearing ----

void ContentViewModel::restoreOnAppear() {
    if (!memory_.restoreOnAppear()) return;  // the take, transport and effects: once
    if (settings_.cameraOn) camera_->start(settings_.cameraDeviceID);
    applyVideoMode();
}

// ---- Video mode ----

void ContentViewModel::applyVideoMode() {
    // The engine outlives the face and the camera (AppServices builds it first); the tape, gate
    // and lap sync are shared with the handler, which may run a frame after the face lets go.
    const std::shared_ptr<AudioEngine> engineRef(std::shared_ptr<void>(), &engine);
    camera_->setBurnTarget(video::makeBurnContext(settings_.cameraOn,
                                                  {.mode = settings_.videoMode(),
                                                   .blend = settings_.burnBlend(),
                                                   .opacity = settings_.burnOpacity,
                                                   .duotone = settings_.duotone,
                                                   .hue = static_cast<double>(mixer_.fxMix())},
                                                  engineRef, videoLoop_, lapSync_, burnGate_));
}

// ---- Scene phases ----

void ContentViewModel::onScenePhase(ui::ScenePhase phase) {
    if (phase == ui::ScenePhase::active) {
        if (!engine.hasRemoteIO()) {
            engine.start();
        } else if (sessionReadouts_.recordPermission() == audio::RecordPermission::granted &&
                   engine.inputChannelCount() == 0) {
            // The microphone was granted after the engine started without input.
            engine.stop();
            engine.start();
        }
        memory_.onScenePhase(phase);  // a newer family patch
        if (settings_.cameraOn) camera_->start(settings_.cameraDeviceID);
        return;
    }
    // Leaving the front must not leave a punch-in running (the pointer's cancel may not come).
    if (transport_.dropHeld()) dropReleased();
    memory_.onScenePhase(phase);  // the take when it changed, the effects, the transport
    camera_->stop();
}

// ---- Camera ----

void ContentViewModel::onCameraToggle(bool on) {
    if (on) {
        training_.tick("camera");
        camera_->start(settings_.cameraDeviceID);
    } else {
        camera_->stop();
    }
    applyVideoMode();
}

void ContentViewModel::onCameraDeviceChange() {
    // Off: the next start opens the new device.
    if (!camera_->running()) return;
    camera_->stop();
    camera_->discardSession();
    camera_->startSession(settings_.cameraDeviceID);
}

}  // namespace tavrel
