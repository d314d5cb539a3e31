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

void restoreState(InputFXChain& chain, const FXChainState& state, double sampleRate, SlotSettled settled) {
    chain.setBypassAll(state.bypassAll);
    chain.setMix(state.crossfadeOnRestore(), state.wetDryOnRestore());
    // A chain saved with plug-ins waits for the plug-in catalogue, scanned after start-up.
    if (!chain.catalogueReady()) {
        chain.whenCatalogueReady(
            [&chain, state, sampleRate, settled] { restoreState(chain, state, sampleRate, settled); });
        return;
    }
    const auto effects = chain.availableEffects();
    for (const FXSlotState& saved : state.slots) {
        if (saved.slot < 0 || saved.slot >= InputFXChain::kSlotCount) continue;
        auto effect =
            std::find_if(effects.begin(), effects.end(), [&](const auto& e) { return e.id == saved.componentID; });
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
                if (message)
                    log::linef("InputFX", "slot %d: %s did not load: %s", slot, name.c_str(), message->c_str());
                else
                    chainPtr->setBypass(slot, bypass);
                if (settled) settled(slot, !message);
            },
            [saved](units::AudioUnitV2* v2, units::AudioUnitV3* v3) { applySavedState(v2, v3, saved); });
    }
}

void applySharedState(InputFXChain& chain, const FXChainState& state, double sampleRate, SlotSettled settled) {
    restoreState(chain, state, sampleRate, std::move(settled));
}

}  // namespace tavrel
