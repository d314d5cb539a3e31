// The face's memory: the transport switches, gain and pan, the effect chain and its macros in
// the standard store, and the effect patch shared with the family through the App Group suite.
//
// The stored chain is never overwritten with less than it held: slots of the last restored or
// applied chain that have not arrived (a plug-in still loading, or not installed) are saved as
// they were, the patch is not published while a restore is loading, and a stored chain that does
// not decode is kept aside before it is replaced.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace {

std::string_view text(const defaults::Data& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

defaults::Data bytes(const std::string& text) { return defaults::Data(text.begin(), text.end()); }

}  // namespace

void ContentViewModel::storeIfChanged(const char* key, defaults::DefaultsValue value) {
    if (const auto stored = store_.object(key); stored && *stored == value) return;
    store_.set(key, std::move(value));
}

// ---- Transport ----

void ContentViewModel::saveTransportState() {
    // The values are taken by rvalue here and below: a by-value parameter trips GCC 12's false
    // "may be used uninitialized" on the variant's move, depending on what else the file holds.
    transport_.save(
        [this](const char* key, defaults::DefaultsValue&& value) { storeIfChanged(key, std::move(value)); });
}

void ContentViewModel::restoreTransportState() {
    // Layering is never restored: a launch does not start recording.
    transport_.restore(store_);
}

void ContentViewModel::reloadOverdubMode() { transport_.reloadOverdubMode(store_); }

// ---- Effect chain ----

std::optional<json::Date> ContentViewModel::publishPatch(const FXChainState& state) {
    return SharedFXPatch::publish(appGroup_, state, fxMacroX, fxMacroY, SharedFXPatch::kTavrelAuthor,
                                  std::chrono::system_clock::now());
}

void ContentViewModel::saveFXState() {
    FXChainState state = mixer_.chain().capture();
    bool loading = false;
    if (lastRestoredChain_) {
        for (const FXSlotState& saved : lastRestoredChain_->slots) {
            const auto arrival = mixer_.chain().arrival(static_cast<int>(saved.slot));
            if (arrival == FaceFXChain::Arrival::none) continue;
            loading = loading || arrival == FaceFXChain::Arrival::pending;
            const bool held = std::any_of(state.slots.begin(), state.slots.end(),
                                          [&](const FXSlotState& s) { return s.slot == saved.slot; });
            if (!held) state.slots.push_back(saved);
        }
        std::stable_sort(state.slots.begin(), state.slots.end(),
                         [](const FXSlotState& a, const FXSlotState& b) { return a.slot < b.slot; });
    }

    std::string why;
    if (const auto encoded = encodeFXChainState(state, &why)) {
        const defaults::Data data = bytes(*encoded);
        const auto stored = store_.object(keys::kFXChainState);
        const defaults::Data* storedData = stored ? stored->asData() : nullptr;
        if (!storedData || *storedData != data) {
            if (stored && (!storedData || !decodeFXChainState(text(*storedData)))) {
                store_.set(keys::kUnreadableFXChainState, *stored);
                log::line("Face", std::string("the stored effect chain did not decode; kept under \"") +
                                      keys::kUnreadableFXChainState + "\"");
            }
            store_.set(keys::kFXChainState, data);
        }
    } else {
        log::line("Face", "effect chain not saved: " + why);
    }

    // Siblings must not adopt a chain whose plug-ins are still on their way.
    if (!loading)
        if (const auto stamp = publishPatch(state)) lastPatchStamp = *stamp;

    mixer_.saveLevels(
        [this](const char* key, defaults::DefaultsValue&& value) { storeIfChanged(key, std::move(value)); });
    saveFXMacros();
}

void ContentViewModel::saveFXMacros() {
    if (const auto encoded = encodeFXMacroPair({fxMacroX, fxMacroY})) storeIfChanged(keys::kFXMacros, bytes(*encoded));
}

void ContentViewModel::restoreFXState() {
    // A hand-edited store may hold anything: the controls clamp it to the pad's ranges.
    mixer_.restoreLevels(store_);

    // At launch the family's patch wins, whatever its age.
    if (const auto patch = SharedFXPatch::load(appGroup_)) return applySharedPatch(*patch);

    restoreFXMacros();
    const auto stored = store_.dataForKey(keys::kFXChainState);
    const auto state = stored ? decodeFXChainState(text(*stored)) : std::nullopt;
    if (!state) {
        // Nothing to restore (a first launch, or a stored chain that does not decode and is kept
        // aside at the next save): the fader is the truth, so the chain plays what it shows.
        mixer_.pushFXMix();
        return;
    }

    mixer_.showFXEnabled(!state->bypassAll);
    lastRestoredChain_ = *state;
    mixer_.chain().restore(*state, engine.sampleRate());
    mixer_.syncFXMix();
    // The restored chain becomes the family's patch.
    if (const auto stamp = publishPatch(*state)) lastPatchStamp = *stamp;
}

void ContentViewModel::restoreFXMacros() {
    const auto stored = store_.dataForKey(keys::kFXMacros);
    if (!stored) return;
    if (const auto pair = decodeFXMacroPair(text(*stored))) {
        fxMacroX = pair->x;
        fxMacroY = pair->y;
    }
}

void ContentViewModel::applySharedPatch(const SharedFXPatch& patch) {
    fxMacroX = patch.macroX;
    fxMacroY = patch.macroY;
    mixer_.showFXEnabled(!patch.chain.bypassAll);
    lastRestoredChain_ = patch.chain;
    mixer_.chain().applyShared(patch.chain, engine.sampleRate());
    mixer_.syncFXMix();
    lastPatchStamp = patch.updatedAt;
    saveFXMacros();
}

void ContentViewModel::applyNewerSharedPatch() {
    if (!restored) return;  // never before the face's own state is back
    if (const auto patch = SharedFXPatch::load(appGroup_); patch && patch->isNewerThan(lastPatchStamp))
        applySharedPatch(*patch);
}

}  // namespace tavrel
