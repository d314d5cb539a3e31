// The face's life around its work: the one restore when it first shows, what it does when the
// app becomes active or leaves the front (the video and camera settings' handlers are
// CameraModel's). Main thread, all of it.
#include <string>

#include "Tavrel/face/ContentViewModel.h"
#include "platform/audio/AudioSession.h"
#include "platform/log/Log.h"

namespace tavrel {

// ---- Change handlers (run by beginFrame, in this order; never for the first value) ----

void ContentViewModel::watchMemory() {
    playingWatch_.observe(transport_.playing().value(), [this](bool) { saveTransportState(); });
    camera_.watchSettings();
    // However the effect chain sheet closes (Done, Escape, a swipe), the chain is saved.
    fxSheetWatch_.observe(mixer_.fxChainShown(), [this](bool shown) {
        if (!shown) saveFXState();
    });
}

// ---- Appearing ----

void ContentViewModel::restoreOnAppear() {
    if (restored) return;
    restored = true;
    if (const auto url = library_.currentWAVURL()) {
        const AudioEngine::WAVImport loaded = engine.importWAV(url->string());
        if (!loaded || loaded.frames < 1) {
            // Saving the empty loop over it would delete the take: its files stay in the library
            // under its own id, and this session records into a new project.
            log::line("Face", "the current take " + url->filename().string() + " could not be loaded (" +
                                  (loaded.message.empty() ? std::string("no audio") : loaded.message) +
                                  "); it stays in the library and a new project begins");
            library_.startNewProject();
        }
    }
    restoreTransportState();
    restoreFXState();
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
        applyNewerSharedPatch();
        camera_.startIfOn();
        return;
    }
    // Leaving the front must not leave a punch-in running (the pointer's cancel may not come).
    if (transport_.dropHeld()) dropReleased();
    saveLoopIfChanged();
    saveFXState();
    saveTransportState();
    camera_.stop();
}

bool ContentViewModel::loopChangedSinceSave() const {
    // A loop with no take on disk was never saved, whatever the dirty mark says.
    return loopDirty || !library_.currentWAVURL();
}

void ContentViewModel::saveLoopIfChanged() {
    // Focus leaves on every click elsewhere, and the take can be hundreds of MB.
    if (engine.loopFrames() < 1 || !loopChangedSinceSave()) return;
    if (library_.saveCurrent(engine)) loopDirty = false;
}

}  // namespace tavrel
