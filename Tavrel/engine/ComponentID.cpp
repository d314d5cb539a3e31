#include "Tavrel/engine/ComponentID.h"

namespace tavrel {

std::string componentIDText(uint32_t type, uint32_t subType, uint32_t manufacturer) {
    return std::to_string(type) + ":" + std::to_string(subType) + ":" + std::to_string(manufacturer);
}

}  // namespace tavrel
