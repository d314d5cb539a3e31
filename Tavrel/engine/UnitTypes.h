#pragma once
// The effect chain's and the instrument host's plain value types: what the pickers list, a
// built-in effect's parameters and where loads finish. Screen models take these without the
// chain's and the host's own headers, which bring in the plug-in platform.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Tavrel/engine/ParamScale.h"
#include "platform/units/AudioComponent.h"

namespace tavrel {

class InputFXChain;
class InstrumentHost;

namespace units {
class AudioUnitV3;
}

// Effect slots in the input chain (InputFXChain::kSlotCount).
inline constexpr int kFXSlotCount = 4;

// Runs a block on the main thread, later (InputFXChain::MainQueue, InstrumentHost::MainQueue).
using UnitMainQueue = std::function<void(std::function<void()>)>;

// One installed effect as the picker lists it (InputFXChain::ComponentInfo).
struct FXComponentInfo {
    std::string id;  // the component identifier text
    std::string name;
    std::string manufacturerName;
    units::AudioComponentDescription componentDescription;
};

// A built-in effect's parameter (InputFXChain::V2Param).
struct FXV2Param {
    uint32_t id = 0;
    std::string name;
    float min = 0, max = 0, def = 0;
    std::optional<std::string> unitLabel;
    ParamScale scale = ParamScale::linear;
};

// One installed instrument as the picker lists it (InstrumentHost::ComponentInfo).
struct InstrumentComponentInfo {
    std::string id;  // "type:subtype:manufacturer"
    std::string name;
    std::string manufacturerName;
    units::AudioComponentDescription componentDescription;
};

}  // namespace tavrel
