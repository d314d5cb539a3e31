#pragma once
// The component identifier text: type, sub-type and manufacturer codes as unsigned decimal
// numbers joined by colons ("1635083896:1684368505:1634758764" for the system delay).
#include <string>

#include "platform/units/AudioComponent.h"

namespace tavrel {

std::string componentIdentifierText(const units::AudioComponentDescription& description);

}  // namespace tavrel
