#pragma once
// The face's input mixer: the meters, the VOL / PAN pad, the FX mix fader, the A and B patch
// buttons and the FX switch. It owns the face's side of the effect chain. Every value reaches
// the engine finite and inside its range: a NaN gain would silence the input for good, an
// infinite one would blow up the tape. Main thread, all of it.
#include <memory>
#include <string>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/face/Control.h"
#include "Tavrel/face/FaceFXChain.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/defaults/Settings.h"
#include "platform/ui/Binding.h"

namespace tavrel {

// A meter bar's fill or the logo's glow, 0…1: a 60 dB window, −60 dBFS and below empty, 0 dBFS
// and above full, linear in dB; 0.001 and below (and anything not a number) is silence.
float levelFill(float peak);

class MixerModel {
public:
    // `chain` is the face's way to the engine's effect chain (a test's fake, or EngineFXChain).
    MixerModel(AudioEngine& engine, std::unique_ptr<FaceFXChain> chain);
    // The controls' setters hold `this`.
    MixerModel(const MixerModel&) = delete;
    MixerModel& operator=(const MixerModel&) = delete;

    // ---- The tick's step: meters ----
    void readMeters(const EngineReadout& readout);
    float inputFill(int channel) const { return levelFill(channel == 0 ? peakInL_ : peakInR_); }
    float outputFill(int channel) const { return levelFill(channel == 0 ? peakOutL_ : peakOutR_); }
    // The logo follows the louder input channel.
    float logoGlow() const { return levelFill(std::max(peakInL_, peakInR_)); }

    // ---- The VOL / PAN pad ----
    // x is the pan position, y the volume position, 0…1; each write goes to the engine at once,
    // a position that is not a number is ignored.
    ui::Binding<float> panPadBinding();
    ui::Binding<float> volumePadBinding();
    int padMode() const { return padMode_; }  // the pad's mode row
    void setPadMode(int mode) { padMode_ = mode; }
    // The engine's input gain and pan (kInputGainRange, kInputPanRange), stored under keys::kGain
    // and keys::kPan.
    Control<float>& gain() { return gain_; }
    const Control<float>& gain() const { return gain_; }
    Control<float>& pan() { return pan_; }
    const Control<float>& pan() const { return pan_; }
    // Gain and pan, each stored only when it differs from what the store holds.
    void saveLevels(const std::function<void(const char* key, defaults::DefaultsValue)>& storeIfChanged) const;
    // Gain and pan from the store into the engine, when gain was ever stored.
    void restoreLevels(defaults::Settings& store);

    // ---- The FX mix fader ----
    // 0 is sub-chain A fully wet, 0.5 dry, 1 sub-chain B fully wet.
    ui::Binding<float> fxMixBinding();
    float fxMix() const { return fxMix_.value(); }
    Color fxMixTint() const { return fxMix() <= 0.5f ? TRPalette::purple : TRPalette::tealLight; }
    // The fader from the chain's crossfade side and wet amount (after a restore or an apply).
    void syncFXMix();
    // The chain's crossfade side and wet amount from the fader, as a move of it writes them.
    void pushFXMix() { fxMix_.push(); }

    // ---- Patches A and B, the FX switch ----
    // What a patch button shows: patch 0 is A (slots 0, 1), 1 is B (slots 2, 3).
    struct PatchSummary {
        std::string names;     // the loaded slots' names joined by " · ", or "+"; a restored
                               // effect still loading shows as its saved name and "…"
        bool empty = true;     // no slot of the patch is loaded
        bool loading = false;  // a restored slot of the patch is still loading
        bool failing = false;  // a slot of the patch has failed to render since its load
    };
    PatchSummary patchSummary(int patch) const;
    // Opens the effect chain sheet on `patch` (0 or 1; anything else is clamped).
    void openPatch(int patch);
    // Whether the effect chain sheet shows; its presenter closes it through closeFXChain().
    bool fxChainShown() const { return fxChainShown_; }
    void closeFXChain() { fxChainShown_ = false; }
    int fxOpenPatch() const { return fxOpenPatch_; }
    bool fxEnabled() const { return fxEnabled_; }
    // The switch as a restored or applied chain has it; the chain knows already.
    void showFXEnabled(bool on) { fxEnabled_ = on; }
    // The FX switch pressed: the whole chain on or off.
    void toggleFX();
    FaceFXChain& chain() { return *chain_; }
    const FaceFXChain& chain() const { return *chain_; }

private:
    std::unique_ptr<FaceFXChain> chain_;
    float peakInL_ = 0, peakInR_ = 0, peakOutL_ = 0, peakOutR_ = 0;
    int padMode_ = 0;
    Control<float> gain_, pan_, fxMix_;
    bool fxEnabled_ = true;
    bool fxChainShown_ = false;
    int fxOpenPatch_ = 0;
};

}  // namespace tavrel
