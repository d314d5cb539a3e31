/*
 * Binds the transport switches to the engine and steps the record button's blink. Play and
 * direction pass straight through to the engine, MONITOR and overdub live in their controls alone,
 * and layering is shown from a copy that the tick and the face's own writes refresh.
 */
#include "Tavrel/face/TransportModel.h"

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/SettingsKeys.h"

namespace tavrel {

TransportModel::TransportModel(AudioEngine& engine)
    : engine_(engine),
      layering_({.key = nullptr,
                 .initial = false,
                 .range = {},
                 .sink =
                     [this](bool on) {
                         // The engine is read back after the write instead of trusting the
                         // requested value, so the switch shows what the engine actually holds.
                         engine_.setLayering(on);
                         takeLayering();
                     },
                 .source = [this] { return layeringTaken_; }}),
      playing_({.key = keys::kPlaying,
                .initial = true,
                .range = {},
                .sink = [&engine](bool on) { engine.setPlaying(on); },
                .source = [&engine] { return engine.playing(); }}),
      reversed_({.key = keys::kReversed,
                 .initial = false,
                 .range = {},
                 .sink = [&engine](bool on) { engine.setReversed(on); },
                 .source = [&engine] { return engine.reversed(); }}),
      monitor_({.key = keys::kMonitor, .initial = true, .range = {}, .sink = {}, .source = {}}),
      overdubMode_({.key = keys::kOverdubMode, .initial = true, .range = {}, .sink = {}, .source = {}}) {}

void TransportModel::stopLayering() {
    engine_.stopLayering();
    takeLayering();
}

void TransportModel::takeLayering() { layeringTaken_ = engine_.layering(); }

void TransportModel::followRecording(const EngineReadout& readout) {
    // Armed, recording and layering all come from this one readout, so they describe the same
    // moment.
    readout_ = readout;
    layeringTaken_ = readout.layering;
    // Arm blink: a toggle every tenth tick while armed; back to rest when not.
    if (readout.recordArmed) {
        // Ticks 1 to 9 only count and the tenth flips the look, so a full blink takes 20 ticks,
        // about two thirds of a second at 30 Hz.
        if (++blinkTick_ >= 10) {
            blinkTick_ = 0;
            armBlink_ = !armBlink_;
        }
    } else if (armBlink_ || blinkTick_ != 0) {
        // The count is cleared with the look, so the next arming starts unlit with a full ten
        // ticks ahead.
        armBlink_ = false;
        blinkTick_ = 0;
    }
}

void TransportModel::save(const std::function<void(const char*, defaults::DefaultsValue)>& storeIfChanged) const {
    // Layering is left out: its key is null.
    for (const Control<bool>* c : {&monitor_, &overdubMode_, &playing_, &reversed_})
        storeIfChanged(c->key(), c->stored());
}

void TransportModel::restore(defaults::Settings& store) {
    for (Control<bool>* c : {&monitor_, &overdubMode_}) c->restore(store);
    // MONITOR's control has no sink, so restoring it does not reach the engine without this call.
    engine_.setMonitorOn(monitor_.value());
    for (Control<bool>* c : {&playing_, &reversed_}) c->restore(store);
}

}  // namespace tavrel
