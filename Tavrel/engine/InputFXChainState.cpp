#include "Tavrel/engine/InputFXChainState.h"

#include <algorithm>
#include <memory>

#include "Tavrel/engine/InputFXChain.h"
#include "platform/codec/StatePropertyList.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

// Before the unit is published: its full state, else its saved parameters. The bypass follows
// once the slot is installed.
void applySavedState(units::AudioUnitV2* v2, units::AudioUnitV3* v3, const FXSlotState& saved) {
    bool restored = false;
    if (v3 && saved.auv3State) {
        if (auto dictionary = decodeStatePropertyList(*saved.auv3State)) restored = v3->setFullState(*dictionary);
    }
    if (!restored && saved.v2Params && v2) {
        for (const auto& [name, value] : *saved.v2Params)
            if (auto id = parseV2ParamID(name)) v2->setParameter(*id, units::Scope::global, 0, value);
    }
}

}  // namespace

FXChainState captureState(const InputFXChain& chain) {
    FXChainState state;
    state.bypassAll = chain.bypassAll();
    for (int slot = 0; slot < InputFXChain::kSlotCount; ++slot) {
        auto id = chain.componentID(slot);
        if (!chain.isLoaded(slot) || !id) continue;
        FXSlotState saved;
        saved.slot = slot;
        saved.componentID = *id;
        if (auto unit = chain.unit(slot)) {
            if (auto full = unit->fullState()) saved.auv3State = encodeStatePropertyList(*full);
        } else if (chain.v2Unit(slot)) {
            std::map<std::string, float> params;
            for (const auto& p : chain.v2Parameters(slot))
                params[std::to_string(p.id)] = chain.v2ParameterValue(slot, p.id);
            saved.v2Params = std::move(params);
        }
        saved.name = chain.slotNames[slot];
        saved.bypass = chain.bypass(slot);
        state.slots.push_back(std::move(saved));
    }
    state.crossfade = chain.crossfade();
    state.wetDry = chain.wetDry();
    return state;
}

namespace {

// Reloads the saved slots whose effect is listed. While the catalogue is still being scanned,
// those not listed yet wait for it; once it is ready, they are reported not installed.
void loadSavedSlots(InputFXChain& chain, const std::vector<FXSlotState>& slots, double sampleRate,
                    const SlotSettled& settled) {
    const bool complete = chain.catalogueReady();
    const auto effects = chain.availableEffects();
    std::vector<FXSlotState> later;
    for (const FXSlotState& saved : slots) {
        if (saved.slot < 0 || saved.slot >= InputFXChain::kSlotCount) continue;
        auto effect =
            std::find_if(effects.begin(), effects.end(), [&](const auto& e) { return e.id == saved.componentID; });
        if (effect == effects.end() && !complete) {
            later.push_back(saved);
            continue;
        }
        if (effect == effects.end()) {  // no longer installed: the slot keeps what it holds
            log::linef("InputFX", "slot %d: %s (%s) is not installed; kept in the saved chain",
                       static_cast<int>(saved.slot), saved.name.empty() ? "the effect" : saved.name.c_str(),
                       saved.componentID.c_str());
            if (settled) settled(static_cast<int>(saved.slot), false);
            continue;
        }
        // A plug-in's result arrives later on the main queue; by then the chain may be gone.
        chain.load(
            *effect, static_cast<int>(saved.slot), sampleRate,
            [chainPtr = &chain, alive = chain.aliveToken(), slot = static_cast<int>(saved.slot), bypass = saved.bypass,
             name = effect->name, settled](std::optional<std::string> message) {
                if (alive.expired()) return;
                if (message) {
                    log::linef("InputFX", "slot %d: %s did not load: %s", slot, name.c_str(), message->c_str());
                } else {
                    chainPtr->setBypass(slot, bypass);
                    log::linef("InputFX", "slot %d: %s restored", slot, name.c_str());
                }
                if (settled) settled(slot, !message);
            },
            [saved](units::AudioUnitV2* v2, units::AudioUnitV3* v3) { applySavedState(v2, v3, saved); });
    }
    if (!later.empty())
        chain.whenCatalogueReady(
            [&chain, later, sampleRate, settled] { loadSavedSlots(chain, later, sampleRate, settled); });
}

}  // namespace

void restoreState(InputFXChain& chain, const FXChainState& state, double sampleRate, SlotSettled settled) {
    chain.setBypassAll(state.bypassAll);
    chain.setMix(state.crossfadeOnRestore(), state.wetDryOnRestore());
    // While the catalogue is scanned after start-up, the saved plug-ins are first looked up
    // where they were found last time, so they sound long before the scan ends.
    std::vector<std::string> ids;
    for (const FXSlotState& saved : state.slots) ids.push_back(saved.componentID);
    chain.findSavedEffects(ids, [&chain, slots = state.slots, sampleRate, settled = std::move(settled)] {
        loadSavedSlots(chain, slots, sampleRate, settled);
    });
}

void applySharedState(InputFXChain& chain, const FXChainState& state, double sampleRate, SlotSettled settled) {
    restoreState(chain, state, sampleRate, std::move(settled));
}

}  // namespace tavrel
