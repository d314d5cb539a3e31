#include "Tavrel/engine/ComponentID.h"

namespace tavrel {

std::string componentIdentifierText(const units::AudioComponentDescription& d) {
    return std::to_string(d.componentType) + ":" + std::to_string(d.componentSubType) + ":" +
           std::to_string(d.componentManufacturer);
}

}  // namespace tavrel
