// The face's life around its work: the one restore when it first shows, what it does when the
// app becomes active or leaves the front (the video and camera settings' handlers are
// CameraModel's). Main thread, all of it.
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/ContentViewModel.h"
#include "platform/audio/AudioSession.h"

namespace tavrel {

// ---- Change handlers (run by beginFrame, in this order; never for the first value) ----

void ContentViewModel::watchMemory() {
    playingWatch_.observe(transport_.playing().value(), [this](bool) { memory_.saveTransportState(); });
    camera_.watchSettings();
    // However the effect chain sheet closes (Done, Escape, a swipe), the chain is saved.
    fxSheetWatch_.observe(mixer_.fxChainShown(), [this](bool shown) {
        if (!shown) memory_.saveFXState();
    });
}

// ---- Appearing ----

void ContentViewModel::restoreOnAppear() {
    if (!memory_.restoreOnAppear()) return;  // the take, transport and effects: once
    // The take loads once this first frame is on screen; the strip shows its progress.
    mainQueue_.post(liveness_.token().wrap([this] { memory_.beginTakeLoad(); }));
    camera_.startIfOn();
    camera_.applyVideoMode();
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
        camera_.startIfOn();
        return;
    }
    // Leaving the front must not leave a punch-in running (the pointer's cancel may not come).
    if (transport_.dropHeld()) dropReleased();
    // The take when it changed (in the background; during an overdub the save waits for it to
    // end, so it never reads what the render is writing), the effects, the transport.
    memory_.onScenePhase(phase);
    camera_.stop();
}

}  // namespace tavrel
