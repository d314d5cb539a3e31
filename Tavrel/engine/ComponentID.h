#pragma once
// What the effect and instrument pickers share about components: the identifier text, the
// order of names, and the check that a unit's format is one the host can use.
#include <optional>
#include <string>

#include "platform/units/AudioComponent.h"
#include "platform/units/StreamFormat.h"

namespace tavrel {

// Type, sub-type and manufacturer codes as unsigned decimal numbers joined by colons
// ("1635083896:1684368505:1634758764" for the system delay).
std::string componentIdentifierText(const units::AudioComponentDescription& description);
// The codes back from that text; none unless it is three unsigned 32-bit decimals.
std::optional<units::AudioComponentDescription> parseComponentIdentifierText(const std::string& text);

// -1, 0 or 1 as `a` sorts before, with or after `b` regardless of case: the pickers' order.
int compareCaseless(const std::string& a, const std::string& b);

// The bus text ("out: 44100Hz 1ch") of a format a host cannot render or mix with: anything but
// two deinterleaved 32-bit float channels at `sampleRate`. None when it can.
std::optional<std::string> incompatibility(const char* prefix, const units::StreamFormat& f, double sampleRate);

}  // namespace tavrel
