#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/codec/UTF8.h"

namespace tavrel::defaults {

class DefaultsValue;
using Data = std::vector<std::uint8_t>;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue>;

// One value in a defaults store: a switch, a whole number, a real number, a text, bytes, or
// an array or dictionary of values.
class DefaultsValue {
public:
    enum class Kind { boolean, integer, real, string, data, array, dictionary };

    DefaultsValue(bool value) : value_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) DefaultsValue(T value) : value_(static_cast<std::int64_t>(value)) {
        // Unsigned values past the signed range keep their size as a real number.
        if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(std::int64_t))
            if (value > static_cast<T>(INT64_MAX)) value_ = static_cast<double>(value);
    }
    template <std::floating_point T>
    DefaultsValue(T value) : value_(static_cast<double>(value)) {}
    DefaultsValue(const char* value) : value_(std::string(value)) {}
    DefaultsValue(std::string_view value) : value_(std::string(value)) {}
    DefaultsValue(std::string value) : value_(std::move(value)) {}
    DefaultsValue(Data value) : value_(std::move(value)) {}
    DefaultsValue(const std::vector<std::string>& strings);
    DefaultsValue(DefaultsArray value) : value_(std::move(value)) {}
    DefaultsValue(DefaultsDictionary value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The value when it is of that kind, else nullptr.
    const bool* asBool() const { return std::get_if<bool>(&value_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
    const double* asReal() const { return std::get_if<double>(&value_); }
    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const Data* asData() const { return std::get_if<Data>(&value_); }
    const DefaultsArray* asArray() const { return std::get_if<DefaultsArray>(&value_); }
    const DefaultsDictionary* asDictionary() const { return std::get_if<DefaultsDictionary>(&value_); }

    // JSON cannot hold NaN or infinity, so a store refuses values that contain them.
    bool isStorable() const;
    // JSON text must be UTF-8 (the encoder throws on anything else), so a store refuses texts
    // and dictionary keys that are not.
    bool hasOnlyUTF8Text() const;

    bool operator==(const DefaultsValue& other) const { return value_ == other.value_; }

private:
    std::variant<bool, std::int64_t, double, std::string, Data, DefaultsArray, DefaultsDictionary> value_;
};

using ::tavrel::isValidUTF8;

}  // namespace tavrel::defaults
