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
    if (transport_.dropHeld()) return;  // the gesture reports every move of the finger
    if (!transport_.playing().value()) transport_.playing().set(true);
    transport_.holdDrop(true);
    training_.tick("drop");
    engine.setPunching(true);
}

void ContentViewModel::dropReleased() {
    transport_.holdDrop(false);
    engine.setPunching(false);
}

void ContentViewModel::clearLoop() {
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

void ContentViewModel::newProject() {
    if (newProjectPending_) return;
    memory_.abandonTakeLoad();  // a take still loading stays in the library untouched
    // The old project keeps its take as it stands now (an empty loop deletes it). A loop that
    // could not be saved (a full disk, a read-only file system, a library another Tavrel holds)
    // stays on the tape rather than being cleared unsaved, and so does one recorded on while the
    // save ran: the tape is cleared only once the save of what is on it succeeded.
    const bool hasLoop = engine.loopFrames() >= 1;
    // A take untouched since it was loaded is on disk as it was: written again from the tape it
    // would lose what the tape could not hold, or be converted to this session's rate.
    if (hasLoop && !memory_.loopChangedSinceSave()) return beginNewProject();
    const std::uint64_t marks = memory_.dirtyMarks();
    newProjectPending_ = true;
    library_.saveCurrent(engine, [this, token = liveness_.token(), hasLoop, marks](bool saved) {
        const auto held = token.lock();
        if (!held) return;
        newProjectPending_ = false;
        if (hasLoop && !saved) {
            log::line("Library", "new project: the current loop could not be saved, so it stays");
            return;
        }
        if (hasLoop && memory_.dirtyMarks() != marks && memory_.loopDirty()) {
            log::line("Library", "new project: the loop was recorded on while it was saved, so it stays");
            return;
        }
        beginNewProject();
    });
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
