/*
 * Builds an array value from texts and answers two questions a store asks before keeping a value,
 * each by walking nested arrays and dictionaries until the first element that fails.
 */
#include "platform/defaults/DefaultsValue.h"

#include <cmath>

namespace tavrel::defaults {

DefaultsValue::DefaultsValue(const std::vector<std::string>& strings)
    : value_(DefaultsArray(strings.begin(), strings.end())) {}

bool DefaultsValue::isStorable() const {
    // Reals are the only leaves that can fail here; empty containers pass.
    if (const double* real = asReal()) return std::isfinite(*real);
    if (const DefaultsArray* array = asArray()) {
        for (const auto& item : *array)
            if (!item.isStorable()) return false;
    }
    if (const DefaultsDictionary* dictionary = asDictionary()) {
        for (const auto& [key, item] : *dictionary)
            if (!item.isStorable()) return false;
    }
    return true;
}

bool DefaultsValue::hasOnlyUTF8Text() const {
    if (const std::string* text = asString()) return isValidUTF8(*text);
    if (const DefaultsArray* array = asArray()) {
        for (const auto& item : *array)
            if (!item.hasOnlyUTF8Text()) return false;
    }
    if (const DefaultsDictionary* dictionary = asDictionary()) {
        // Keys count as text too, at each level of nesting.
        for (const auto& [key, item] : *dictionary)
            if (!isValidUTF8(key) || !item.hasOnlyUTF8Text()) return false;
    }
    return true;
}

}  // namespace tavrel::defaults
