// Filling and emptying the chain's slots: listing installed effects, the v2 and v3 loads, and
// the unload that never pulls a unit out from under the render thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Tavrel/engine/ComponentID.h"
#include "Tavrel/engine/InputFXChain.h"
#include "platform/log/Log.h"

namespace tavrel {

using namespace units;

namespace {

// How long an unload waits for a render pass still inside the old unit before leaving it to a
// later release; a pass is one audio period, so only a stalled one runs out.
constexpr double kUnloadWaitSeconds = 0.1;

// Renders a stream format as one log line: two channels at 48 kHz in 32-bit float, not
// interleaved, read "2 ch, 48000 Hz, Float32-bit, deinterleaved". The installer uses it to show
// what a unit fell back to after refusing a format.
std::string describe(const StreamFormat& f) {
    char text[160];
    std::snprintf(text, sizeof text, "%u ch, %.0f Hz, %s%u-bit, %s", f.channelsPerFrame, f.sampleRate,
                  f.formatFlags & kFormatFlagIsFloat ? "Float" : "Int", f.bitsPerChannel,
                  f.isInterleaved() ? "interleaved" : "deinterleaved");
    return text;
}

}  // namespace

// [SECTION] Listing

void InputFXChain::whenCatalogueReady(std::function<void()> block) {
    // With the catalogue complete, the block runs before this call returns; otherwise it lands
    // later on the main queue, or is dropped if the chain has gone by then. Callers must cope with
    // both orders.
    if (catalogueReady()) return block();
    components_.whenCatalogueReady(onMainWhileAlive(std::move(block)));
}

// Wraps a block so that a component callback can fire it from another thread. The wrapper holds a
// copy of the queue and a weak reference, so calling it reads nothing from the chain itself.
std::function<void()> InputFXChain::onMainWhileAlive(std::function<void()> block) const {
    return [queue = mainQueue_, alive = std::weak_ptr<void>(alive_), block = std::move(block)] {
        // Liveness is tested inside the queued block, not when it is posted, because the chain can
        // be destroyed while the block waits its turn. This relies on the chain being destroyed on
        // that same queue.
        queue([alive, block] {
            if (!alive.expired()) block();
        });
    };
}

// Asks for just the effects a saved session names instead of waiting for the whole catalogue.
// Identifiers that don't parse are skipped, so one bad entry doesn't hold up the others.
void InputFXChain::findSavedEffects(const std::vector<std::string>& componentIDs, std::function<void()> block) {
    if (catalogueReady()) return block();
    std::vector<AudioComponentDescription> wanted;
    for (const auto& id : componentIDs)
        if (auto d = parseComponentIdentifierText(id)) wanted.push_back(*d);
    components_.findEarly(std::move(wanted), onMainWhileAlive(std::move(block)));
}

std::vector<InputFXChain::ComponentInfo> InputFXChain::availableEffects() const {
    std::vector<ComponentInfo> out;
    std::vector<std::string> seen;
    for (uint32_t type : {kTypeEffect, kTypeMusicEffect}) {
        for (const auto& record : components_.components({type, 0, 0, 0, 0})) {
            std::string id = componentIdentifierText(record.description);
            // The same identifier can turn up more than once; the first record wins, so the
            // listing under plain effects takes precedence over music effects.
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(id);
            out.push_back({std::move(id), record.name, record.manufacturerName, record.description});
        }
    }
    // Stable, so names that differ only in case keep the order in which they were listed.
    std::stable_sort(out.begin(), out.end(), [](const ComponentInfo& a, const ComponentInfo& b) {
        return compareCaseless(a.name, b.name) < 0;
    });
    return out;
}

// [SECTION] Loads

std::optional<std::string> InputFXChain::loadV2(const ComponentInfo& info, int slot, double sampleRate,
                                                const PrepareUnit& prepare) {
    // nullopt normally means the unit was loaded, but an out-of-range slot also returns it, with
    // nothing changed. Any string is a failure, and the slot's present contents stay as they were
    // because publishing is the last step.
    if (!validSlot(slot)) return std::nullopt;
    releaseDeferred();
    if (!components_.findNext(info.componentDescription)) return "v2 component not found";
    std::unique_ptr<AudioUnitV2> instance;
    OSStatus status = components_.instanceNew(info.componentDescription, &instance);
    if (status != noErr || !instance) return "v2 instantiate failed: " + std::to_string(status);

    // Formats and the slice limit have to be set before initialize, which sizes the unit's buffers
    // from them. Both sides get the same two-channel format.
    const StreamFormat format = standardFormat(sampleRate, 2);
    status = instance->setStreamFormat(Scope::input, 0, format);
    if (status == noErr) status = instance->setStreamFormat(Scope::output, 0, format);
    if (status != noErr) return "v2 format rejected: " + std::to_string(status);
    instance->setMaximumFramesPerSlice(maxFrames);
    // The unit pulls its input through this callback with the chain as context, so the chain must
    // outlive the last render of the unit.
    status = instance->setInputCallback(0, &InputFXChain::v2InputFeeder, this);
    if (status != noErr) return "v2 input callback rejected: " + std::to_string(status);
    status = instance->initialize();
    if (status != noErr) return "v2 initialize failed: " + std::to_string(status);
    // Runs on an initialized unit that is not yet published, so the caller can restore state
    // without a render pass inside it.
    if (prepare) prepare(instance.get(), nullptr);

    // Clears what the previous effect left behind. These relaxed stores precede the release store
    // in publish, so a reader that acquires the new slot pointer also sees the cleared values.
    failCounts[slot].store(0, std::memory_order_relaxed);
    lastStatuses[slot].store(noErr, std::memory_order_relaxed);
    slotNames[slot] = info.name;
    Owned owned;
    // The slot takes its raw pointer before ownership moves on the next line; moving the owner
    // leaves the unit's address unchanged.
    owned.slot = std::make_unique<Slot>(Slot{instance.get(), nullptr, info.componentDescription});
    owned.v2 = std::move(instance);
    publish(slot, std::move(owned));
    return std::nullopt;
}

// Empties the slot first, so it passes dry until the new unit is published. A v2 load finishes,
// completion included, before this returns; a v3 load reports later on the main queue. An invalid
// slot gets no completion call.
void InputFXChain::load(const ComponentInfo& info, int slot, double sampleRate, LoadCompletion completion,
                        PrepareUnit prepare) {
    if (!validSlot(slot)) return;
    unload(slot);
    // Taken after unload, which advances the counter too. From 4, unload makes it 5 and this load
    // holds 6; a second load reaches 8, so the first one's late result no longer matches.
    const uint64_t generation = ++loadGenerations[slot];
    if (info.componentDescription.componentFlags & kComponentFlagIsV3AudioUnit) {
        components_.instantiateV3(
            info.componentDescription,
            [queue = mainQueue_, this, alive = std::weak_ptr<void>(alive_), slot, generation, completion, sampleRate,
             info, prepare](std::shared_ptr<AudioUnitV3> unit, std::optional<UnitError> error) {
                completeAUv3Load(queue, this, alive, slot, generation, completion, sampleRate, info, std::move(unit),
                                 std::move(error), prepare);
            });
    } else {
        auto message = loadV2(info, slot, sampleRate, prepare);
        if (completion) completion(std::move(message));
    }
}

// Gets the queue as an argument because reading it from the chain could touch a destroyed object
// on the callback's thread. If the chain has gone, the unit is let go together with the block.
void InputFXChain::completeAUv3Load(const MainQueue& mainQueue, InputFXChain* chain, std::weak_ptr<void> chainAlive,
                                    int slot, uint64_t generation, LoadCompletion completion, double sampleRate,
                                    ComponentInfo info, std::shared_ptr<AudioUnitV3> unit,
                                    std::optional<UnitError> error, PrepareUnit prepare) {
    // The chain may be gone by now: touch it only on the main queue, after checking it lives.
    mainQueue([chain, chainAlive, slot, generation, completion = std::move(completion), sampleRate,
               info = std::move(info), unit = std::move(unit), error = std::move(error),
               prepare = std::move(prepare)]() mutable {
        if (chainAlive.expired()) return;
        chain->installAUv3(slot, generation, completion, sampleRate, info, std::move(unit), error, prepare);
    });
}

void InputFXChain::installAUv3(int slot, uint64_t generation, const LoadCompletion& completion, double sampleRate,
                               const ComponentInfo& info, std::shared_ptr<AudioUnitV3> unit,
                               const std::optional<UnitError>& error, const PrepareUnit& prepare) {
    if (!validSlot(slot) || loadGenerations[slot] != generation) return;  // superseded: dropped silently
    releaseDeferred();
    auto fail = [&](std::string message) {
        if (completion) completion(std::move(message));
    };
    if (!unit) return fail("Instantiate failed: " + (error ? error->description : std::string("unknown")));

    // Format negotiation: a refusal is logged; whether the unit is usable is decided below.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return fail("Configure failed: format negotiation failed");
    const StreamFormat format = standardFormat(sampleRate, 2);
    if (unit->inputBusCount() > 0)
        if (auto refused = unit->setInputBusFormat(0, format))
            log::linef("InputFX", "format set failed (%s); AU default: %s", refused->description.c_str(),
                       describe(unit->inputBusFormat(0)).c_str());
    if (unit->outputBusCount() > 0)
        if (auto refused = unit->setOutputBusFormat(0, format))
            log::linef("InputFX", "format set failed (%s); AU default: %s", refused->description.c_str(),
                       describe(unit->outputBusFormat(0)).c_str());

    // The frame limit and period must be in place before render resources are allocated, since the
    // unit sizes itself from them.
    unit->setMaximumFramesToRender(maxFrames);
    // Zero means no period is known yet, so the unit keeps its own. A larger one is capped: if
    // maxFrames were 4096, a period of 8192 would be given as 4096.
    if (nominalFrames) unit->setNominalFramesToRender(std::min(nominalFrames, maxFrames));
    if (auto failed = unit->allocateRenderResources()) return fail("Configure failed: " + failed->description);

    std::optional<std::string> bus;
    // Reads the formats back after allocation, because a unit that refused ours may still run at
    // one the chain can use. The output is checked only when the input fits, so the message names
    // the first mismatch.
    if (unit->inputBusCount() > 0) bus = incompatibility("in:", unit->inputBusFormat(0), sampleRate);
    if (!bus && unit->outputBusCount() > 0) bus = incompatibility("out:", unit->outputBusFormat(0), sampleRate);
    if (bus) {
        // The unit isn't in an Owned yet, so dispose won't do this for it.
        unit->deallocateRenderResources();
        return fail("Plugin kept incompatible format: " + *bus);
    }
    if (prepare) prepare(nullptr, unit.get());

    failCounts[slot].store(0, std::memory_order_relaxed);
    lastStatuses[slot].store(noErr, std::memory_order_relaxed);
    slotNames[slot] = info.name;
    Owned owned;
    owned.slot = std::make_unique<Slot>(Slot{nullptr, unit.get(), info.componentDescription});
    owned.v3 = std::move(unit);
    publish(slot, std::move(owned));
    // Called after publishing, so the handler finds the slot already filled.
    if (completion) completion(std::nullopt);
}

// Stores the period for later v3 loads and reallocates the v3 units already loaded, since it can't
// change while their resources are allocated. v2 units are left alone. Blocks the caller for up to
// 0.1 s per slot when a render is stuck.
void InputFXChain::setNominalFrames(uint32_t frames) {
    if (frames == nominalFrames) return;
    nominalFrames = frames;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const std::shared_ptr<AudioUnitV3>& unit = owned_[slot].v3;
        if (!unit || !unit->renderResourcesAllocated()) continue;
        const Slot* published = slots_[slot].load(std::memory_order_relaxed);
        slots_[slot].store(nullptr, std::memory_order_release);  // passed dry meanwhile
        // The mark is taken after the slot was emptied, so the wait covers passes that may have
        // picked up the old pointer. Deallocating without it could pull buffers from under a
        // render.
        if (!reclaimer_->waitPassed(reclaimer_->mark(), kUnloadWaitSeconds)) {
            // A render stalled inside the unit: it keeps running at the period it has.
            slots_[slot].store(published, std::memory_order_release);
            log::linef("InputFX", "slot %d kept its period: the audio thread is stuck inside it", slot);
            continue;
        }
        unit->deallocateRenderResources();
        if (frames) unit->setNominalFramesToRender(std::min(frames, maxFrames));
        if (auto failed = unit->allocateRenderResources()) {
            // Logged before unload, which clears the slot's name.
            log::linef("InputFX", "slot %d: %s could not take the new period: %s", slot, slotNames[slot].c_str(),
                       failed->description.c_str());
            unload(slot);
            continue;
        }
        // Puts the same Slot back directly instead of through publish, so the bypass setting and
        // failure count survive the change.
        slots_[slot].store(published, std::memory_order_release);
    }
}

// Makes a v3 load in flight stale without touching what the slot holds, unlike unload.
void InputFXChain::cancelPendingLoad(int slot) {
    if (validSlot(slot)) ++loadGenerations[slot];
}

std::optional<std::string> InputFXChain::componentID(int slot) const {
    auto d = desc(slot);
    if (!d) return std::nullopt;
    return componentIdentifierText(*d);
}

// [SECTION] Publishing and releasing

// A new slot replaces what was there; what it replaces is retired, never freed under a render.
void InputFXChain::publish(int slot, Owned owned) {
    // Moved into a local so that the old unit stays alive until the render thread has been pointed
    // at the new one.
    Owned old = std::move(owned_[slot]);
    const Slot* next = owned.slot.get();
    owned_[slot] = std::move(owned);
    bypass_[slot].store(false, std::memory_order_relaxed);
    slots_[slot].store(next, std::memory_order_release);
    // Must follow the pointer store: retired earlier, the old unit could be freed while a starting
    // pass could still fetch it from the slot.
    if (old.slot) reclaimer_->retire(Retired(std::move(old)));
    reclaimer_->collect();
}

void InputFXChain::unload(int slot) {
    if (!validSlot(slot)) return;
    // Advanced even for an empty slot, so a v3 load still in flight can't fill it afterwards.
    ++loadGenerations[slot];
    slotNames[slot].clear();
    Owned old = std::move(owned_[slot]);
    owned_[slot] = Owned{};
    bypass_[slot].store(false, std::memory_order_relaxed);
    slots_[slot].store(nullptr, std::memory_order_release);
    if (old.slot) reclaimer_->retire(Retired(std::move(old)));
    // Waits a bounded time so the old unit is normally gone on return; one still in use stays with
    // the reclaimer.
    reclaimer_->collectWithin(kUnloadWaitSeconds);
}

// Call only once no render can reach the slot. Each unit gives up its render resources before it
// is destroyed, and the Slot with its raw pointers goes last. An empty Owned passes through
// unharmed.
void InputFXChain::dispose(Owned& owned) {
    if (owned.v2) {
        owned.v2->uninitialize();
        owned.v2.reset();
    }
    if (owned.v3) {
        owned.v3->deallocateRenderResources();
        owned.v3.reset();
    }
    owned.slot.reset();
}

}  // namespace tavrel
