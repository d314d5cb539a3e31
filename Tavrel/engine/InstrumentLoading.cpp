// Listing and loading instruments: the v2 load, the v3 instantiation configured on the main
// queue, and the check that the unit kept an output format the host can mix.
#include <algorithm>
#include <string>

#include "Tavrel/engine/ComponentID.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/UnitInstruments.h"

namespace tavrel {

using namespace units;

std::vector<InstrumentHost::ComponentInfo> InstrumentHost::availableInstruments() const {
    std::vector<ComponentInfo> out;
    for (const auto& record : components_.components({kTypeMusicDevice, 0, 0, 0, 0}))
        out.push_back(
            {componentIdentifierText(record.description), record.name, record.manufacturerName, record.description});
    // Names that differ only in case compare equal, and the stable sort leaves those in the order
    // the component list gave them.
    std::stable_sort(out.begin(), out.end(), [](const ComponentInfo& a, const ComponentInfo& b) {
        return compareCaseless(a.name, b.name) < 0;
    });
    return out;
}

// Null has two meanings: nothing is loaded, or the loaded instrument is a v2 one, for which the
// cast yields null.
std::shared_ptr<AudioUnitV3> InstrumentHost::unit() const {
    const Loaded* loaded = active_.load(std::memory_order_acquire);
    if (!loaded) return nullptr;
    const auto* v3 = dynamic_cast<const V3Instrument*>(loaded->instrument.get());
    return v3 ? v3->unit() : nullptr;
}

// The old instrument goes first, so a load that fails leaves none behind. The generation read
// after unload() marks this request, and configureAUv3() drops a result whose number is no longer
// current. A v2 load finishes before this returns; a v3 load reports later through mainQueue.
void InstrumentHost::load(const ComponentInfo& info, MainQueue mainQueue, LoadCompletion completion) {
    unload();
    const uint64_t generation = loadGeneration.load(std::memory_order_relaxed);
    if (info.componentDescription.componentFlags & kComponentFlagIsV3AudioUnit) {
        // The callback holds the host weakly, so a slow instantiation doesn't keep it alive. It
        // also carries the sample rate of the request, and both the format and its check use that
        // value even if the member changes meanwhile.
        components_.instantiateV3(info.componentDescription,
                                  [host = weak_from_this(), generation, completion, rate = sampleRate, info, mainQueue](
                                      std::shared_ptr<AudioUnitV3> unit, std::optional<UnitError> error) {
                                      completeAUv3Load(host, generation, completion, rate, info, mainQueue,
                                                       std::move(unit), std::move(error));
                                  });
        return;
    }
    auto message = loadV2(info);
    if (completion) completion(std::move(message));
}

// Returns the failure text, or nullopt once installed. Format and slice size are set before
// initialize(), so returns up to that point need no uninitialize(); the unique_ptr disposes of the
// instance.
std::optional<std::string> InstrumentHost::loadV2(const ComponentInfo& info) {
    if (!components_.findNext(info.componentDescription)) return "v2 component not found";
    std::unique_ptr<AudioUnitV2> instance;
    if (components_.instanceNew(info.componentDescription, &instance) != noErr || !instance)
        return "v2 instantiate failed";
    if (instance->setStreamFormat(Scope::output, 0, standardFormat(sampleRate, 2)) != noErr)
        return "v2 format rejected";
    instance->setMaximumFramesPerSlice(maxFrames);
    if (instance->initialize() != noErr) return "v2 initialize failed";
    // The unit may not have kept what it accepted; mix only what the host can read.
    StreamFormat kept;
    if (instance->streamFormat(Scope::output, 0, &kept) != noErr || incompatibility("out:", kept, sampleRate)) {
        instance->uninitialize();
        return "v2 format rejected";
    }
    install(std::make_unique<V2Instrument>(std::move(instance)), info.name);
    return std::nullopt;
}

// Works without the host until it runs on the main queue, where the lock then keeps the host alive
// through the configuration. If the host is gone by then, completion is never called.
void InstrumentHost::completeAUv3Load(std::weak_ptr<InstrumentHost> host, uint64_t generation,
                                      LoadCompletion completion, double sampleRate, ComponentInfo info,
                                      MainQueue mainQueue, std::shared_ptr<AudioUnitV3> unit,
                                      std::optional<UnitError> error) {
    mainQueue([host = std::move(host), generation, completion = std::move(completion), sampleRate,
               info = std::move(info), unit = std::move(unit), error = std::move(error)]() mutable {
        const auto self = host.lock();
        if (!self) return;
        self->configureAUv3(generation, completion, sampleRate, info, std::move(unit), error);
    });
}

void InstrumentHost::configureAUv3(uint64_t generation, const LoadCompletion& completion, double rate,
                                   const ComponentInfo& info, std::shared_ptr<AudioUnitV3> unit,
                                   const std::optional<UnitError>& error) {
    if (loadGeneration.load(std::memory_order_relaxed) != generation) return;  // superseded: dropped silently
    auto fail = [&](std::string message) {
        if (completion) completion(std::move(message));
    };
    if (!unit) return fail("Instantiate failed: " + (error ? error->description : std::string("unknown")));
    if (unit->outputBusCount() > 0) unit->setOutputBusFormat(0, standardFormat(rate, 2));  // a refusal is checked below
    unit->setMaximumFramesToRender(maxFrames);
    // Zero leaves the unit's own setting alone. The nominal size is capped at the maximum: 1024
    // with maxFrames 512 becomes 512.
    if (nominalFrames) unit->setNominalFramesToRender(std::min(nominalFrames, maxFrames));
    // Bus format and frame limits have to be in place before this call, since an audio unit sizes
    // its render resources from them.
    if (auto failed = unit->allocateRenderResources()) return fail("Configure failed: " + failed->description);
    // A unit without an output bus gets this far but is refused here, with "out: none" as the
    // reason.
    const auto bus = unit->outputBusCount() > 0 ? incompatibility("out:", unit->outputBusFormat(0), rate)
                                                : std::optional<std::string>("out: none");
    if (bus) {
        unit->deallocateRenderResources();
        return fail("Plugin kept incompatible format: " + *bus);
    }
    // Installed before completion runs, so the callback is told of success only after the host has
    // taken the unit.
    install(std::make_unique<V3Instrument>(std::move(unit)), info.name);
    if (completion) completion(std::nullopt);
}

}  // namespace tavrel
