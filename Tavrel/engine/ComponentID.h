#pragma once
// Component identifier text: an audio component's type, sub-type and manufacturer codes, each
// a four-character code taken as an unsigned 32-bit number and written in decimal, joined by
// colons ("1635083896:1684368505:1634758764" for 'aufx' 'dely' 'appl'). Saved chains, the
// effect listing and the knob skins all compare components by this text.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

// Folds a code's bytes in order, shifting left by 8 each time; bits above 32 drop out.
constexpr uint32_t foldFourCharCode(std::string_view code) {
    uint32_t value = 0;
    for (char c : code) value = (value << 8) + static_cast<uint8_t>(c);
    return value;
}

std::string componentIDText(uint32_t type, uint32_t subType, uint32_t manufacturer);

}  // namespace tavrel
