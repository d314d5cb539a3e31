#include "platform/defaults/DefaultsValue.h"

#include <cmath>

namespace tavrel::defaults {

DefaultsValue::DefaultsValue(const std::vector<std::string>& strings) : value_(DefaultsArray(strings.begin(), strings.end())) {}

bool DefaultsValue::isStorable() const
{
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

}  // namespace tavrel::defaults
