// The face's 30 Hz tick: the one way engine state reaches the screen. Steps in order; a step's
// condition reads what the steps before it left. The engine is read once, as one readout at the
// top (none of the steps writes it); the tape's and the camera's counters are atomics, so
// nothing here races the render or the camera threads.
#include <algorithm>
#include <cmath>
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/TickCount.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {

namespace {

const char* text(bool b) { return b ? "true" : "false"; }

}  // namespace

void ContentViewModel::onTick() {
    ++ticks_;
    const EngineReadout readout = engine.readout();

    // 1. Meters.
    mixer_.readMeters(readout);

    // 2. Waveform, once the current take's load has landed (or failed); a RECORD pressed while
    // it loaded acts now.
    memory_.followTakeLoad();
    followRecordWhenLoaded();
    readWaveform();

    // 3. Progress: the drag owns it while scrubbing.
    followPlayhead(readout);

    // 4. Scrub heat, and 5. the heat pulse.
    warmStrip(readout);

    // 6. New take.
    camera_.followTakes(readout);

    // 7. First loop.
    noteFirstLoop(readout);

    // 8. Lap hand-off to the camera's frame thread.
    camera_.handOffLap(readout);

    // 9. Camera supervision.
    camera_.superviseCamera();

    // 10. Diagnostics.
    if (countTick(diagTick, 60)) writeDiagnostics();

    // 11. Preview cell (written only on change).
    camera_.placePreviewCell(readout);

    // 12. Arm blink, and 13. the record switch: the transport keeps this readout, the engine's
    // layering with it, for the frames up to the next tick.
    transport_.followRecording(readout);

    // 14. Dirty mark.
    memory_.markDirtyWhileRecording();

    // 15. The tape follows the loop's length while frames may burn.
    camera_.sizeTapeToLoop(readout);

    // 16. Autosave.
    memory_.autosaveTick();
}

void ContentViewModel::readWaveform() { wave = engine.waveform(kWaveBins); }

void ContentViewModel::followRecordWhenLoaded() {
    if (!recordWaitsForTake || memory_.takeLoading()) return;
    // A loaded loop reaches a running render at its next pass: recording waits for it, so a
    // press with QUANT on arms at the loaded loop's seam instead of starting a first take.
    if (engine.alive() && engine.pendingRequests() != 0) return;
    recordWaitsForTake = false;
    recordPressed();
}

void ContentViewModel::followPlayhead(const EngineReadout& readout) {
    if (scrubbing) return;
    const double d = readout.loopFrames > 0 ? static_cast<double>(readout.loopFrames)
                                            : std::max<double>(static_cast<double>(readout.playhead), 1);
    progress = static_cast<double>(readout.playhead) / d;
}

void ContentViewModel::warmStrip(const EngineReadout& readout) {
    const bool alive = readout.loopFrames != 0 || readout.playhead != 0;
    scrubHeat.update(static_cast<int>(wave.size()),
                     (transport_.playing().value() || transport_.layering().value() || scrubbing) && alive, !scrubbing,
                     now(), progress);
    // An idle face with no glow left stops redrawing the strip. Wraps.
    if (alive || std::any_of(scrubHeat.heat.begin(), scrubHeat.heat.end(), [](float h) { return h > 0.01f; }))
        heatPulse = static_cast<int>(static_cast<unsigned>(heatPulse) + 1u);
}

void ContentViewModel::noteFirstLoop(const EngineReadout& readout) {
    if (readout.loopFrames >= 1 && !training_.done().count("first-loop")) training_.tick("first-loop");
}

std::string ContentViewModel::diagnosticsText() const {
    const FaceCamera& camera = camera_.device();
    const video::VideoLoop& tape = camera_.videoLoop();
    const std::optional<std::string> problem = camera.problem();
    std::string face;
    face += "frames " + std::to_string(camera.framesSeen());
    face += std::string(" attached ") + text(camera.frameOutputAttached());
    face += std::string(" running ") + text(camera.running());
    face += " problem " + problem.value_or("-");
    face += " mode " + settings_.videoModeRaw;
    face += std::string(" cameraOn ") + text(settings_.cameraOn);
    const EngineReadout readout = engine.readout();
    face += std::string(" rec ") + text(readout.layering);
    face += std::string("/") + text(readout.punching);
    face += " takes " + std::to_string(tape.takeIndex());
    face += " lap " + std::to_string(readout.lapCount);
    face += std::string(" hasContent ") + text(tape.hasContent());
    return face + "\n" + tape.statsLine() + "\n" + camera.burnStatsLine() + "\n";
}

// The text is taken here (it reads main-thread state); the disk write runs on the diagnostics
// queue. Temp and rename so a reader never sees half a file, but no fsync: the file is rewritten
// every 2 s and a crash may keep the previous one, so flushing it to the disk buys nothing.
void ContentViewModel::writeDiagnostics() {
    if (!documents_ || diagnosticsInFlight_->exchange(true)) return;
    diagnosticsQueue_->async(
        [path = *documents_ / kDiagnosticsFile, text = diagnosticsText(), inFlight = diagnosticsInFlight_] {
            // Diagnostics only: a failed write waits for the next period.
            (void)paths::writeFileAtomically(path, text, 0644, paths::Durability::unsynced);
            inFlight->store(false);
        });
}

}  // namespace tavrel
