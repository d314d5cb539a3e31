// The transport row's actions besides record: stop, the two direction buttons, DROP, CLEAR and
// "new project". Each writes the engine's fields (plain stores the render picks up on its next
// pass), the switches through the transport's controls, which read them back; then it saves.
// Main thread only.
#include "Tavrel/face/ContentViewModel.h"

#include "Tavrel/engine/AudioEngine.h"
#include "platform/log/Log.h"

namespace tavrel {

// What the performer sees, and what each control does from there:
//
//   state       | playing | layering | armed || stop        | lit direction | unlit direction
//   ------------+---------+----------+-------++-------------+---------------+------------------
//   idle        | –       | no       | no    || to start    | pause         | set direction, play
//   first take  | yes     | yes      | no    || take closes | pause: closes | reverse, keep going
//   looping     | yes     | –        | –     || to start    | pause here    | reverse, keep going
//   armed       | yes     | –        | yes   || arm kept    | pause         | reverse, keep going
//
// Stop leaves DROP's punch, the direction and a pending armed toggle alone: the record button
// keeps blinking and the toggle lands at the first seam after play.
void ContentViewModel::stopPressed() {
    transport_.playing().set(false);
    transport_.stopLayering();
    engine.seek(0);
    progress = 0;
}

void ContentViewModel::directionPressed(bool lit, bool backward) {
    if (lit) {
        // A pause: playhead, layering and direction stay as they are.
        transport_.playing().set(false);
        return;
    }
    setReversed(backward);
    transport_.playing().set(true);
}

void ContentViewModel::setReversed(bool value) {
    if (transport_.reversed().value() == value) return;
    transport_.reversed().set(value);
    memory_.saveTransportState();
    if (value && (engine.loopFrames() != 0 || engine.playhead() != 0)) training_.tick("reverse");
}

void ContentViewModel::playForward() {
    if (transport_.reversed().value()) {
        transport_.reversed().set(false);
        memory_.saveTransportState();
    }
    transport_.playing().set(true);
}

void ContentViewModel::dropPressed() {
    if (transport_.dropHeld()) return;   // the gesture reports every move of the finger
    if (dropEndedByNewProject_) return;  // "+" ended this press: the next one punches
    abandonNewProject("recording started again before the loop was saved, so it stays");
    if (!transport_.playing().value()) transport_.playing().set(true);
    transport_.holdDrop(true);
    training_.tick("drop");
    engine.setPunching(true);
}

void ContentViewModel::dropReleased() {
    dropEndedByNewProject_ = false;
    transport_.holdDrop(false);
    engine.setPunching(false);
}

void ContentViewModel::clearLoop() {
    abandonNewProject("the loop was cleared while it was being saved");
    memory_.abandonTakeLoad();  // a take still loading stays in the library untouched
    recordWaitsForTake = false;
    memory_.dismissTakeNotice();                  // the loop it spoke of is gone
    engine.setLayeringAndPunching(false, false);  // also drops a pending armed toggle
    engine.requestClear();
    engine.cancelArm();
    resetVideoLayers();
    library_.deleteCurrent();
    transport_.layering().set(false);
    memory_.setLoopDirty(false);  // no autosave of what was just cleared
    progress = 0;
    if (transport_.reversed().value()) {
        transport_.reversed().set(false);
        memory_.saveTransportState();
    }
    transport_.playing().set(false);
    memory_.saveTransportState();
}

// "+" in every state: recording, DROP and a pending armed toggle end at once, so the save leases
// the tape as soon as the record fade has settled (a bounded wait) and writes the loop as it stood
// at the press. Only once that is on disk is the tape cleared for the new project: a loop that
// could not be saved (a full disk, a read-only file system, a library another Tavrel holds) stays
// on the tape, and the library's problem says why. While the save runs the "+" shows it waits; a
// record or DROP press meanwhile, or CLEAR, keeps the loop and ends the wait.
void ContentViewModel::newProject() {
    if (newProjectPending_) return;
    memory_.abandonTakeLoad();  // a take still loading stays in the library untouched
    // What was recorded since the last tick is not yet in the dirty mark.
    const bool recorded = engine.layering() || engine.punching() || transport_.dropHeld();
    engine.setLayeringAndPunching(false, false);  // also drops a pending armed toggle
    transport_.layering().set(false);
    if (transport_.dropHeld()) {
        transport_.holdDrop(false);
        dropEndedByNewProject_ = true;  // the finger still down does not punch into the new project
    }
    const bool hasLoop = engine.loopFrames() >= 1;
    // A take untouched since it was loaded is on disk as it was: written again from the tape it
    // would lose what the tape could not hold, or be converted to this session's rate.
    if (hasLoop && !recorded && !memory_.loopChangedSinceSave()) return beginNewProject();
    newProjectPending_ = true;
    const std::uint64_t press = ++newProjectPresses_;
    library_.saveCurrent(engine, [this, token = liveness_.token(), hasLoop, press](bool saved) {
        const auto held = token.lock();
        if (!held || !newProjectPending_ || press != newProjectPresses_) return;  // abandoned meanwhile
        newProjectPending_ = false;
        if (hasLoop && !saved) {
            log::line("Library", "new project: the current loop could not be saved, so it stays");
            return;
        }
        beginNewProject();
    });
    if (!newProjectPending_) return;
    // The fade settles within a tenth of a second while audio runs; a render stuck inside a
    // plug-in never lets it, and "+" must not act long after the press.
    mainQueue_.postAfter(kNewProjectSettleSeconds, liveness_.token().wrap([this, press] {
        if (newProjectPending_ && press == newProjectPresses_ && library_.waitingForTape())
            abandonNewProject("the audio did not settle, so the loop stays");
    }));
}

void ContentViewModel::abandonNewProject(const std::string& why) {
    if (!newProjectPending_) return;
    newProjectPending_ = false;
    ++newProjectPresses_;  // its save goes on as any save of the loop; its outcome starts nothing
    log::line("Library", "new project: " + why);
}

void ContentViewModel::beginNewProject() {
    library_.startNewProject();
    recordWaitsForTake = false;
    memory_.dismissTakeNotice();
    engine.setLayeringAndPunching(false, false);
    engine.requestClear();
    engine.cancelArm();
    resetVideoLayers();
    transport_.layering().set(false);
    memory_.setLoopDirty(false);
    progress = 0;
    playForward();
}

void ContentViewModel::resetVideoLayers() {
    camera_.resetLayers();
    scrubHeat.reset();
}

}  // namespace tavrel
