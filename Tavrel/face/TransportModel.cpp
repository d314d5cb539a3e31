#include "Tavrel/face/TransportModel.h"

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/SettingsKeys.h"

namespace tavrel {

TransportModel::TransportModel(AudioEngine& engine)
    : engine_(engine),
      layering_(
          {.key = nullptr, .initial = false, .range = {}, .sink = [&engine](bool on) { engine.setLayering(on); }}),
      playing_(
          {.key = keys::kPlaying, .initial = true, .range = {}, .sink = [&engine](bool on) { engine.setPlaying(on); }}),
      reversed_({.key = keys::kReversed,
                 .initial = false,
                 .range = {},
                 .sink = [&engine](bool on) { engine.setReversed(on); }}),
      monitor_({.key = keys::kMonitor, .initial = true, .range = {}, .sink = {}}),
      overdubMode_({.key = keys::kOverdubMode, .initial = true, .range = {}, .sink = {}}) {}

void TransportModel::followRecording(const EngineReadout& readout) {
    readout_ = readout;
    // Arm blink: a toggle every tenth tick while armed; back to rest when not.
    if (readout.recordArmed) {
        if (++blinkTick_ >= 10) {
            blinkTick_ = 0;
            armBlink_ = !armBlink_;
        }
    } else if (armBlink_ || blinkTick_ != 0) {
        armBlink_ = false;
        blinkTick_ = 0;
    }
    // Layering mirror.
    if (layering_.value() != readout.layering) layering_.mirror(readout.layering);
}

void TransportModel::save(const std::function<void(const char*, defaults::DefaultsValue)>& storeIfChanged) const {
    for (const Control<bool>* c : {&monitor_, &overdubMode_, &playing_, &reversed_})
        storeIfChanged(c->key(), c->stored());
}

void TransportModel::restore(defaults::Settings& store) {
    for (Control<bool>* c : {&monitor_, &overdubMode_, &playing_, &reversed_})
        if (store.object(c->key())) c->mirror(store.boolForKey(c->key()));
    engine_.setMonitorOn(monitor_.value());
    playing_.push();
    reversed_.push();
}

}  // namespace tavrel
