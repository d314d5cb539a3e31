#pragma once
// The on-disk form of a defaults store: one JSON object, key to value. Switches, numbers,
// texts, arrays and dictionaries are plain JSON (a real number always keeps a fraction or
// exponent, so 3.0 stays real); bytes are an object with the single key "$data" holding
// Base64 text.

#include "platform/defaults/DefaultsValue.h"

#include <string>
#include <string_view>

namespace tavrel::defaults {

struct DecodedDefaults {
    DefaultsDictionary values;  // everything when complete, else the entries read whole
    bool complete = false;
    std::string problem;  // why it is not complete, for the report line
};

// Values must be storable (DefaultsValue::isStorable()).
std::string encodeDefaults(const DefaultsDictionary& values);
// Strict: the text must be one JSON object, nested at most 64 deep, whose every value is one
// of the kinds above (no null, no integer beyond 64 bits, "$data" only valid Base64). When it
// is not, the top-level entries before the fault that decode are still given back.
DecodedDefaults decodeDefaults(std::string_view text);

}  // namespace tavrel::defaults
