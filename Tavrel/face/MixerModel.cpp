#include "Tavrel/face/MixerModel.h"

#include <algorithm>
#include <cmath>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/SettingsKeys.h"

namespace tavrel {

namespace {

// A control position in 0…1, or none for a value that is not a number.
std::optional<float> position(float v) {
    if (!std::isfinite(v)) return std::nullopt;
    return std::clamp(v, 0.0f, 1.0f);
}

// The pad spans each level's whole range, linearly.
float padLevel(EngineLevelRange r, float position) { return r.min + position * (r.max - r.min); }
float padPosition(EngineLevelRange r, float level) { return (level - r.min) / (r.max - r.min); }

}  // namespace

float levelFill(float peak) {
    if (!(peak > 0.001f)) return 0;
    const float fill = (20.0f * std::log10(peak) + 60.0f) / 60.0f;
    return std::clamp(fill, 0.0f, 1.0f);
}

// Gain and pan are the engine's: the controls read its values and take its ranges. The crossfade
// only ever lands on a side (1 = A, 0 = B); the wet amount grows from the dry centre towards
// either end.
MixerModel::MixerModel(AudioEngine& engine, std::unique_ptr<FaceFXChain> chain)
    : chain_(std::move(chain)),
      gain_({.key = keys::kGain,
             .initial = 1.0f,
             .range = {{kInputGainRange.min, kInputGainRange.max}},
             .sink = [&engine](float v) { engine.setInputGain(v); },
             .source = [&engine] { return engine.inputGain(); }}),
      pan_({.key = keys::kPan,
            .initial = 0.0f,
            .range = {{kInputPanRange.min, kInputPanRange.max}},
            .sink = [&engine](float v) { engine.setInputPan(v); },
            .source = [&engine] { return engine.inputPan(); }}),
      fxMix_({.key = nullptr,  // saved as the chain's crossfade and wet amount
              .initial = 0.5f,
              .range = {{0.0f, 1.0f}},
              .sink = [this](float v) { chain_->setMix(v <= 0.5f ? 1.0f : 0.0f, std::abs(2.0f * v - 1.0f)); },
              .source = {}}) {}

// ---- The tick's step: meters ----

void MixerModel::readMeters(const EngineReadout& readout) {
    peakInL_ = readout.peakInL;
    peakInR_ = readout.peakInR;
    peakOutL_ = readout.peakOutL;
    peakOutR_ = readout.peakOutR;
}

// ---- The VOL / PAN pad ----

ui::Binding<float> MixerModel::panPadBinding() {
    return {[this] { return padPosition(kInputPanRange, pan_.value()); },
            [this](float v) {
                if (const std::optional<float> x = position(v)) pan_.set(padLevel(kInputPanRange, *x));
            }};
}

ui::Binding<float> MixerModel::volumePadBinding() {
    return {[this] { return padPosition(kInputGainRange, gain_.value()); },
            [this](float v) {
                if (const std::optional<float> y = position(v)) gain_.set(padLevel(kInputGainRange, *y));
            }};
}

void MixerModel::saveLevels(const std::function<void(const char*, defaults::DefaultsValue)>& storeIfChanged) const {
    storeIfChanged(gain_.key(), gain_.stored());
    storeIfChanged(pan_.key(), pan_.stored());
}

void MixerModel::restoreLevels(defaults::Settings& store) {
    if (!store.object(gain_.key())) return;
    gain_.load(store);
    pan_.load(store);
}

// ---- The FX mix fader ----

ui::Binding<float> MixerModel::fxMixBinding() {
    return {[this] { return fxMix_.value(); },
            [this](float v) {
                if (const std::optional<float> p = position(v)) fxMix_.set(*p);
            }};
}

// One knob over two values: 0.5 is dry, 1 fully wet on sub-chain B (crossfade below 0.5), 0 fully
// wet on sub-chain A.
void MixerModel::syncFXMix() {
    const float wetDry = chain_->wetDry();
    const float w = wetDry > 0 ? std::min(wetDry, 1.0f) : 0.0f;  // NaN reads as dry
    const float m = chain_->crossfade() < 0.5f ? w : -w;
    fxMix_.mirror((m + 1.0f) * 0.5f);
}

// ---- Patches A and B, the FX switch ----

MixerModel::PatchSummary MixerModel::patchSummary(int patch) const {
    const int first = std::clamp(patch, 0, 1) * 2;
    PatchSummary s;
    std::string names;
    for (int slot = first; slot < first + 2; ++slot) {
        const FaceFXChain::SlotShown shown = chain_->shown(slot);
        if (shown.failing) s.failing = true;
        if (!shown.loaded && !shown.loading) continue;
        if (!names.empty()) names += " \xc2\xb7 ";
        if (shown.loading) {
            names += (shown.name.empty() ? std::string("FX") : shown.name) + "\xe2\x80\xa6";  // "…"
            s.loading = true;
            continue;
        }
        names += shown.name;
        s.empty = false;
    }
    s.names = s.empty && !s.loading ? "+" : names;
    return s;
}

void MixerModel::openPatch(int patch) {
    fxOpenPatch_ = std::clamp(patch, 0, 1);
    fxChainShown_ = true;
}

void MixerModel::toggleFX() {
    fxEnabled_ = !fxEnabled_;
    chain_->setBypassAll(!fxEnabled_);
}

}  // namespace tavrel
