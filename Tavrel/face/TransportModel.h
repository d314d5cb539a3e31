#pragma once
// The transport's switches as the face holds them: record (layering), play, direction, MONITOR,
// the overdub mode, DROP's hold and the record button's arm blink. Each switch the engine plays
// is a Control whose sink is the engine's setter and whose source is the engine's value; the
// face's actions (ContentViewTransport.cpp) compose them with the library, the training and the
// video tape. Main thread, all of it.
//
// Where the screen takes each transport value from:
//
//   shown                        | from                  | why
//   -----------------------------+-----------------------+------------------------------------------
//   armed (record look)          | the tick's readout    | the engine's own: the seam clears it
//   recording (camera preview)   | the tick's readout    | the engine's own: a seam, DROP, an interruption
//   record (look, playhead)      | layering(): the       | the seam flips it with the armed bit, so it
//                                | engine's as the tick  | is read with the blink, never live; the
//                                | or a face write read  | face's own writes read it back at once, so
//                                | it                    | a press shows at once
//   play, direction              | playing(), reversed() | the engine's, read live: only the face
//                                |                       | writes them, so they never move alone
//   input gain, pan (MixerModel) | gain(), pan()         | the engine's, read live, in its ranges
//   MONITOR                      | monitor()             | the face's: its change handler tells the
//                                |                       | engine, then saves, at the next frame
//   overdub, DROP                | the face's            | the engine has no such value
//
// So a frame never mixes a live engine read with the tick's blink: the armed look holds until
// the tick that sees the seam also shows the recording.
#include <functional>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/face/Control.h"
#include "platform/defaults/Settings.h"

namespace tavrel {

class TransportModel {
public:
    explicit TransportModel(AudioEngine& engine);
    // The controls' getters and setters hold `this`.
    TransportModel(const TransportModel&) = delete;
    TransportModel& operator=(const TransportModel&) = delete;

    // ---- The switches ----
    // Record: never stored (a launch does not start recording). Reads the engine's layering as
    // the last tick took it; set() writes the engine and retakes it at once.
    Control<bool>& layering() { return layering_; }
    const Control<bool>& layering() const { return layering_; }
    // Stop: the engine's layering off, a pending armed toggle kept; shown at once.
    void stopLayering();
    // The engine's layering taken again now, for a change made outside the tick (an interruption).
    void takeLayering();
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

    // ---- The tick's step: the readout kept (layering with it), then the arm blink ----
    void followRecording(const EngineReadout& readout);
    bool armBlink() const { return armBlink_; }
    int blinkTick() const { return blinkTick_; }
    // The engine as the last tick read it (all zero before the first).
    bool armed() const { return readout_.recordArmed; }
    bool recording() const { return readout_.recording(); }

    // ---- Memory ----
    // MONITOR, overdub, play and direction, each stored only when it differs.
    void save(const std::function<void(const char* key, defaults::DefaultsValue)>& storeIfChanged) const;
    // Each stored switch back, then MONITOR, play and direction into the engine; play and
    // direction with nothing stored get their initial values.
    void restore(defaults::Settings& store);

private:
    AudioEngine& engine_;
    Control<bool> layering_, playing_, reversed_, monitor_, overdubMode_;
    bool dropHeld_ = false;
    EngineReadout readout_{};  // written by the tick's step only
    // The engine's layering as the tick or the face's last write of it read it; never set otherwise.
    bool layeringTaken_ = false;
    bool armBlink_ = false;
    int blinkTick_ = 0;
};

}  // namespace tavrel
