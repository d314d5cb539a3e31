// The input mixer: the VOL / PAN pad, the FX mix fader, the A and B patch buttons and the FX
// switch. Every value reaches the engine finite and inside its range: a NaN gain would silence
// the input for good, an infinite one would blow up the tape. Main thread only.
#include <algorithm>
#include <cmath>

#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/SettingsKeys.h"

namespace tavrel {

namespace {

// A control position in 0…1, or none for a value that is not a number.
std::optional<float> position(float v) {
    if (!std::isfinite(v)) return std::nullopt;
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

// ---- The VOL / PAN pad ----

ui::Binding<float> ContentViewModel::panPadBinding() {
    return {[this] { return (pan + 1.0f) * 0.5f; },
            [this](float v) {
                const std::optional<float> x = position(v);
                if (!x) return;
                pan = 2.0f * *x - 1.0f;
                engine.setInputPan(pan);
            }};
}

ui::Binding<float> ContentViewModel::volumePadBinding() {
    return {[this] { return gain * 0.5f; },
            [this](float v) {
                const std::optional<float> y = position(v);
                if (!y) return;
                gain = 2.0f * *y;
                engine.setInputGain(gain);
            }};
}

// ---- The FX mix fader ----

// The crossfade only ever lands on a side (1 = A, 0 = B); the wet amount grows from the dry
// centre towards either end.
ui::Binding<float> ContentViewModel::fxMixBinding() {
    return {[this] { return fxMix; },
            [this](float v) {
                const std::optional<float> p = position(v);
                if (!p) return;
                fxMix = *p;
                pushFXMix();
            }};
}

void ContentViewModel::pushFXMix() { fxChain_->setMix(fxMix <= 0.5f ? 1.0f : 0.0f, std::abs(2.0f * fxMix - 1.0f)); }

ui::Binding<bool> ContentViewModel::duotoneBinding() {
    return {[this] { return settings_.duotone; },
            [this](bool on) {
                settings_.duotone = on;
                store_.set(keys::kDuotone, on);
            }};
}

// ---- Patches A and B, the FX switch ----

ContentViewModel::PatchSummary ContentViewModel::patchSummary(int patch) const {
    const int first = std::clamp(patch, 0, 1) * 2;
    PatchSummary s;
    std::string names;
    for (int slot = first; slot < first + 2; ++slot) {
        const FaceFXChain::SlotShown shown = fxChain_->shown(slot);
        if (shown.failing) s.failing = true;
        if (!shown.loaded) continue;
        if (!names.empty()) names += " \xc2\xb7 ";
        names += shown.name;
        s.empty = false;
    }
    s.names = s.empty ? "+" : names;
    return s;
}

void ContentViewModel::openPatch(int patch) {
    fxOpenPatch = std::clamp(patch, 0, 1);
    showFXChain = true;
}

void ContentViewModel::fxSwitchPressed() {
    fxEnabled = !fxEnabled;
    fxChain_->setBypassAll(!fxEnabled);
    saveFXState();
}

}  // namespace tavrel
