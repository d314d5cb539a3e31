#pragma once
// The typed reads of a defaults store, as pure functions of the stored value (nullptr when
// the key is absent). They follow the platform's conversions that callers rely on.

#include "platform/defaults/DefaultsValue.h"

#include <optional>

namespace tavrel::defaults {

// Absent: false. A number: non-zero. A text: "YES"/"true" in any case, or a whole number
// that is not zero. Anything else: false.
bool coerceToBool(const DefaultsValue* value);
// Absent: 0. A real number is truncated toward zero (clamped to the range); a switch is 0 or 1;
// a text that is wholly a number is parsed. Anything else: 0.
std::int64_t coerceToInteger(const DefaultsValue* value);
// Absent: 0. A number or switch as a real number; a text that is wholly a finite number.
double coerceToDouble(const DefaultsValue* value);
// A text as it is; a number as its shortest decimal text; a switch as "1" or "0"; else none.
std::optional<std::string> coerceToString(const DefaultsValue* value);
std::optional<Data> coerceToData(const DefaultsValue* value);
// None unless the value is an array whose elements are all texts.
std::optional<std::vector<std::string>> coerceToStringArray(const DefaultsValue* value);
std::optional<DefaultsArray> coerceToArray(const DefaultsValue* value);
std::optional<DefaultsDictionary> coerceToDictionary(const DefaultsValue* value);
// A dictionary of texts only; any other value spoils the whole map.
std::optional<std::map<std::string, std::string>> coerceToStringMap(const DefaultsValue* value);

}  // namespace tavrel::defaults
