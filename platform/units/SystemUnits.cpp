/*
 * Builds the list of built-in units: a description and a factory each for the delay and the
 * reverb, plus the synth's ready-made entry.
 */
#include "platform/units/SystemUnits.h"

#include "platform/units/BuiltinSynth.h"
#include "platform/units/SystemDelay.h"
#include "platform/units/SystemReverb.h"

namespace tavrel::units {

namespace {

template <typename Unit>
Component systemComponent(uint32_t subType, const char* name) {
    Component c;
    c.record.description = {kTypeEffect, subType, kManufacturerSystem, 0, 0};
    c.record.name = name;
    c.record.manufacturerName = "Tavrel";
    // The lambda captures nothing: Unit alone decides what is built, so the caller must pair it
    // with the right subType.
    c.makeV2 = [](std::unique_ptr<AudioUnitV2>* instance) {
        *instance = std::make_unique<Unit>();
        return noErr;
    };
    return c;
}

}  // namespace

std::vector<Component> systemUnitComponents() {
    return {systemComponent<SystemDelay>(kSubTypeDelay, "Delay"),
            systemComponent<SystemReverb>(kSubTypeReverb2, "Reverb"), builtinSynthComponent()};
}

}  // namespace tavrel::units
