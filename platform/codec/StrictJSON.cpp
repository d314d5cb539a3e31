/*
 * Reads JSON under fixed limits and turns a violation into a DecodeError that names the member's
 * path. Text goes through parseBounded first; an ObjectReader then looks members up and hands them
 * to the converters, which check type and range before they narrow a value. The writing half
 * refuses numbers that are not finite with an EncodeError.
 */
#include "platform/codec/StrictJSON.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrel::strictjson {
namespace {

using nlohmann::json;

// nlohmann's parser and destructor recurse per level; a hostile document must not reach them.
bool nestedDeeperThan(std::string_view text, int limit) {
    // Counts brackets outside strings only, so a '[' in a text value adds no depth. The escape
    // flag keeps \" from ending a string early. Whether brackets match is left to the parser.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // With a limit of 32, the 33rd open bracket ends the scan at once.
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

[[noreturn]] void fail(const std::string& path, const char* expected) {
    throw DecodeError(path + ": expected " + expected);
}

}  // namespace

json parseBounded(std::string_view text, size_t maxBytes) {
    if (text.size() > maxBytes)
        throw DecodeError("document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                          std::to_string(maxBytes));
    if (nestedDeeperThan(text, kMaxDepth))
        throw DecodeError("document nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // Parser exceptions are rethrown as DecodeError, so a decoder's boundary needs to catch one
    // type only.
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {  // syntax errors, and numbers beyond a double
        throw DecodeError(std::string("not JSON: ") + e.what());
    }
}

bool toBool(const json& value, const std::string& path) {
    if (!value.is_boolean()) fail(path, "a boolean");
    return value.get<bool>();
}

std::string toString(const json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "a string");
    return value.get<std::string>();
}

int64_t toInt64(const json& value, const std::string& path) {
    // The library also reports unsigned values as integers, so they are excluded here and get
    // their own range check: 9223372036854775808 must fail rather than wrap to a negative number.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(path, "an integer in range");
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part ("2.0") is still that integer.
        double d = value.get<double>();
        // The upper bound is exclusive because 2^63 is exact as a double but one past the largest
        // int64_t, while -2^63 still fits. The range is tested before the cast, which is undefined
        // outside it. 2.5 fails the trunc test.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    fail(path, "an integer");
}

double toDouble(const json& value, const std::string& path) {
    if (!value.is_number()) fail(path, "a number");
    double d = value.get<double>();
    if (!std::isfinite(d)) fail(path, "a finite number");
    return d;
}

float toFloat(const json& value, const std::string& path) {
    double d = toDouble(value, path);
    // Compared as a double, before narrowing. Precision beyond a float is rounded away without an
    // error.
    if (std::fabs(d) > std::numeric_limits<float>::max()) fail(path, "a number that fits a float");
    return static_cast<float>(d);
}

// Keeps a reference to the value, so the parsed document must outlive the reader.
ObjectReader::ObjectReader(const json& value, std::string path) : object_(value), path_(std::move(path)) {
    if (!object_.is_object()) fail(path_.empty() ? "document" : path_, "an object");
}

std::string ObjectReader::pathOf(const char* key) const { return path_.empty() ? std::string(key) : path_ + "." + key; }

// A member that is present but null is returned as it is; the converters then refuse it for its
// type.
const json& ObjectReader::required(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end()) throw DecodeError(pathOf(key) + ": missing");
    return *it;
}

// The pointer leads into the document and is valid only while that is unchanged. A null result
// covers both absent and null members, but a wrong type still throws in the typed readers.
const json* ObjectReader::optional(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> ObjectReader::optionalString(const char* key) const {
    if (const json* v = optional(key)) return toString(*v, pathOf(key));
    return std::nullopt;
}

std::optional<float> ObjectReader::optionalFloat(const char* key) const {
    if (const json* v = optional(key)) return toFloat(*v, pathOf(key));
    return std::nullopt;
}

json floatJSON(float value, const char* what) {
    if (!std::isfinite(value)) throw EncodeError(std::string(what) + " is not a finite number");
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    double shortest = 0;
    std::from_chars(buf, res.ptr, shortest);
    return json(shortest);
}

json doubleJSON(double value, const char* what) {
    if (!std::isfinite(value)) throw EncodeError(std::string(what) + " is not a finite number");
    return json(value);
}

std::string dump(const json& value) {
    // Names come from plug-ins; a stray invalid byte must not make the whole record unwritable.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tavrel::strictjson
