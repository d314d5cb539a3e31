#pragma once
// The built-in v2 units offered by every manager of the system.
#include <vector>

#include "platform/units/ComponentManager.h"

namespace tavrel::units {

// The delay ('aufx', 'dely', 'appl'), the reverb ('aufx', 'rvb2', 'appl') and the synth ('aumu', 'tsyn', 'appl').
std::vector<Component> systemUnitComponents();

}  // namespace tavrel::units
