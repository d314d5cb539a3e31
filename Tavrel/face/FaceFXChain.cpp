/*
 * Tracks how far each slot of the last restored or applied state has come, and hands the mix,
 * bypass and capture calls straight to the chain. Restoring or applying marks the named slots
 * pending before the chain is called; the callback passed along settles them later. What a button
 * shows combines that record with what the chain holds now.
 */
#include "Tavrel/face/FaceFXChain.h"

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InputFXChainState.h"

namespace tavrel {

FXChainState EngineFXChain::capture() const { return captureState(chain_); }

SlotSettled EngineFXChain::expect(const FXChainState& state) {
    // Makes earlier callbacks stale: if restore 1 is still loading when restore 2 begins, a report
    // carrying 1 no longer matches and is dropped.
    ++restoreSerial_;
    arrivals_.fill(Arrival::none);
    for (const FXSlotState& saved : state.slots)
        if (saved.slot >= 0 && saved.slot < InputFXChain::kSlotCount) {
            arrivals_[saved.slot] = Arrival::pending;
            savedNames_[saved.slot] = saved.name;
        }
    return [this, token = liveness_.token(), serial = restoreSerial_](int slot, bool loaded) {
        // The lock must come before restoreSerial_ is read, since `this` may be gone once the
        // token has ended.
        const auto guard = token.lock();
        if (!guard || serial != restoreSerial_ || slot < 0 || slot >= InputFXChain::kSlotCount) return;
        arrivals_[slot] = loaded ? Arrival::none : Arrival::missing;
    };
}

void EngineFXChain::restore(const FXChainState& state, double sampleRate) {
    restoreState(chain_, state, sampleRate, expect(state));
}

void EngineFXChain::applyShared(const FXChainState& state, double sampleRate) {
    applySharedState(chain_, state, sampleRate, expect(state));
}

FaceFXChain::Arrival EngineFXChain::arrival(int slot) const {
    if (slot < 0 || slot >= InputFXChain::kSlotCount) return Arrival::none;
    // A newer load of the slot (the effect screens) supersedes the restore's, which then never
    // reports: once the slot holds a unit again, it is no longer waiting.
    if (arrivals_[slot] == Arrival::pending && chain_.catalogueReady() && chain_.isLoaded(slot)) return Arrival::none;
    return arrivals_[slot];
}

float EngineFXChain::crossfade() const { return chain_.crossfade(); }
float EngineFXChain::wetDry() const { return chain_.wetDry(); }
void EngineFXChain::setMix(float crossfade, float wetDry) { chain_.setMix(crossfade, wetDry); }
bool EngineFXChain::bypassAll() const { return chain_.bypassAll(); }
void EngineFXChain::setBypassAll(bool on) { chain_.setBypassAll(on); }

FaceFXChain::SlotShown EngineFXChain::shown(int slot) const {
    if (slot < 0 || slot >= InputFXChain::kSlotCount) return {};
    SlotShown s;
    s.failing = chain_.failCounts[slot].load(std::memory_order_relaxed) != 0;
    s.loaded = chain_.isLoaded(slot);
    if (s.loaded) s.name = chain_.slotNames[slot];
    // savedNames_ is not cleared between restores, so it is read only for a pending slot, whose
    // name expect() set.
    if (!s.loaded && arrival(slot) == Arrival::pending) {
        s.loading = true;
        s.name = savedNames_[slot];
    }
    return s;
}

}  // namespace tavrel
