#pragma once
// The transport's switches as the face holds them: record (layering), play, direction, MONITOR,
// the overdub mode, DROP's hold and the record button's arm blink. Each switch the engine plays
// is a Control whose sink is the engine's setter; the face's actions (ContentViewTransport.cpp)
// compose them with the library, the training and the video tape. Main thread, all of it.
//
// Where the screen takes each transport value from:
//
//   shown                        | from                  | why
//   -----------------------------+-----------------------+------------------------------------------
//   armed (record look)          | the tick's readout    | the engine's own: the seam clears it
//   recording (camera preview)   | the tick's readout    | the engine's own: a seam, DROP, an interruption
//   record (look, playhead)      | layering()            | a press shows at once and the whole-pass
//                                |                       | target is taken from it; the tick copies
//                                |                       | the engine's back (the one mirror)
//   play, direction              | playing(), reversed() | the face's stored switches; the engine's
//                                |                       | are their sinks and never move alone
//   MONITOR                      | monitor()             | shows at once; the engine hears a frame later
//   overdub, DROP                | the face's            | the engine has no such value
//
// So a frame never mixes a live engine read with the tick's blink and mirror: the armed look
// holds until the tick that sees the seam also shows the recording.
#include <functional>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/face/Control.h"
#include "platform/defaults/Settings.h"

namespace tavrel {

class TransportModel {
public:
    explicit TransportModel(AudioEngine& engine);

    // ---- The switches ----
    // Record: never stored (a launch does not start recording); the tick mirrors the engine's.
    Control<bool>& layering() { return layering_; }
    const Control<bool>& layering() const { return layering_; }
    Control<bool>& playing() { return playing_; }
    const Control<bool>& playing() const { return playing_; }
    Control<bool>& reversed() { return reversed_; }
    const Control<bool>& reversed() const { return reversed_; }
    // MONITOR's binding writes only the face; its change handler tells the engine at the next frame.
    Control<bool>& monitor() { return monitor_; }
    const Control<bool>& monitor() const { return monitor_; }
    // Overdub: what a first take's second press does. The "Audio" sheet sets it through
    // bindingSavedTo(), so it is stored as it changes and the face never reloads it.
    Control<bool>& overdubMode() { return overdubMode_; }
    const Control<bool>& overdubMode() const { return overdubMode_; }
    bool dropHeld() const { return dropHeld_; }
    void holdDrop(bool held) { dropHeld_ = held; }
    // The backward button passes true, the forward button false.
    bool directionLit(bool backward) const { return playing_.value() && reversed_.value() == backward; }

    // ---- The tick's step: the readout kept, the arm blink, then the layering mirror ----
    // The only place the face copies the engine's recording switch back.
    void followRecording(const EngineReadout& readout);
    bool armBlink() const { return armBlink_; }
    int blinkTick() const { return blinkTick_; }
    // The engine as the last tick read it (all zero before the first).
    bool armed() const { return readout_.recordArmed; }
    bool recording() const { return readout_.recording(); }

    // ---- Memory ----
    // MONITOR, overdub, play and direction, each stored only when it differs.
    void save(const std::function<void(const char* key, defaults::DefaultsValue)>& storeIfChanged) const;
    // Each stored switch back, then MONITOR, play and direction into the engine.
    void restore(defaults::Settings& store);

private:
    AudioEngine& engine_;
    Control<bool> layering_, playing_, reversed_, monitor_, overdubMode_;
    bool dropHeld_ = false;
    EngineReadout readout_{};  // written by the tick's step only
    bool armBlink_ = false;
    int blinkTick_ = 0;
};

}  // namespace tavrel
