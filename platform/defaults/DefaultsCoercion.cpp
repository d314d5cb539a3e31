/*
 * Turns a stored value of one kind into the type a caller asks for: scalar reads fall back to
 * false or zero, the others to none. The functions probe the value's kind through its accessors,
 * of which at most one answers, so the order of the probes does not change the result. Number
 * reads send texts through the parsers at the top, which accept a number only when it fills the
 * whole trimmed text.
 */
#include "platform/defaults/DefaultsCoercion.h"

#include <strings.h>
#include <charconv>
#include <cmath>

namespace tavrel::defaults {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r");
    return text.substr(first, last - first + 1);
}

// from_chars takes no leading plus, hence the strip. The end check refuses 12px, and isfinite
// refuses inf and nan, which from_chars does accept.
std::optional<double> parseFiniteDouble(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Casting NaN or a double outside the integer's range is undefined, so these are settled first.
// The upper literal rounds to 2^63, one past INT64_MAX, so >= catches each double too large to
// cast.
std::int64_t truncateToInteger(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return value;
    if (const auto real = parseFiniteDouble(text)) return truncateToInteger(*real);
    return std::nullopt;
}

// The view need not end in a zero byte, so the sizes must match before the comparison, which is
// then bounded by that size.
bool equalsIgnoringCase(std::string_view a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

bool coerceToBool(const DefaultsValue* value) {
    if (!value) return false;
    if (const bool* b = value->asBool()) return *b;
    if (const std::int64_t* i = value->asInteger()) return *i != 0;
    if (const double* d = value->asReal()) return *d != 0.0;
    if (const std::string* s = value->asString()) {
        const std::string_view text = trimmed(*s);
        if (equalsIgnoringCase(text, "yes") || equalsIgnoringCase(text, "true")) return true;
        // A text is truncated first, so the text 0.5 reads as false while the real number 0.5
        // reads as true.
        const auto number = parseInteger(text);
        return number && *number != 0;
    }
    return false;
}

std::int64_t coerceToInteger(const DefaultsValue* value) {
    if (!value) return 0;
    if (const bool* b = value->asBool()) return *b ? 1 : 0;
    if (const std::int64_t* i = value->asInteger()) return *i;
    if (const double* d = value->asReal()) return truncateToInteger(*d);
    if (const std::string* s = value->asString()) return parseInteger(*s).value_or(0);
    return 0;
}

double coerceToDouble(const DefaultsValue* value) {
    if (!value) return 0.0;
    if (const bool* b = value->asBool()) return *b ? 1.0 : 0.0;
    if (const std::int64_t* i = value->asInteger()) return static_cast<double>(*i);
    if (const double* d = value->asReal()) return *d;
    if (const std::string* s = value->asString()) return parseFiniteDouble(*s).value_or(0.0);
    return 0.0;
}

std::optional<std::string> coerceToString(const DefaultsValue* value) {
    if (!value) return std::nullopt;
    if (const std::string* s = value->asString()) return *s;
    if (const bool* b = value->asBool()) return std::string(*b ? "1" : "0");
    if (const std::int64_t* i = value->asInteger()) return std::to_string(*i);
    if (const double* d = value->asReal()) {
        char text[64];
        // to_chars writes no terminator, so the string is cut at end; 3.0 comes out as 3.
        const auto [end, error] = std::to_chars(text, text + sizeof text, *d);
        if (error != std::errc()) return std::nullopt;
        return std::string(text, end);
    }
    return std::nullopt;
}

std::optional<Data> coerceToData(const DefaultsValue* value) {
    if (value && value->asData()) return *value->asData();
    return std::nullopt;
}

std::optional<std::vector<std::string>> coerceToStringArray(const DefaultsValue* value) {
    if (!value || !value->asArray()) return std::nullopt;
    std::vector<std::string> strings;
    // An empty array gives an empty list, not none, so callers can tell it from a missing key.
    for (const auto& item : *value->asArray()) {
        if (!item.asString()) return std::nullopt;
        strings.push_back(*item.asString());
    }
    return strings;
}

std::optional<DefaultsArray> coerceToArray(const DefaultsValue* value) {
    if (value && value->asArray()) return *value->asArray();
    return std::nullopt;
}

std::optional<DefaultsDictionary> coerceToDictionary(const DefaultsValue* value) {
    if (value && value->asDictionary()) return *value->asDictionary();
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> coerceToStringMap(const DefaultsValue* value) {
    if (!value || !value->asDictionary()) return std::nullopt;
    std::map<std::string, std::string> map;
    for (const auto& [key, item] : *value->asDictionary()) {
        if (!item.asString()) return std::nullopt;
        map.emplace(key, *item.asString());
    }
    return map;
}

}  // namespace tavrel::defaults
