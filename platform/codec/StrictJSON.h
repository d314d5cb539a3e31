#pragma once
// Strict reading of JSON records that other processes may have written: the document's size
// and nesting are bounded before parsing, each member must have its declared type (a wrong type
// fails the whole document), integers must be whole, numbers must be finite and fit a float
// where a float is declared. Writing gives floats their shortest round-tripping decimal form.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrel::strictjson {

// Thrown by the readers below and caught at each decoder's boundary; never crosses it.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown when a value cannot be written (a float that is not finite).
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int kMaxDepth = 32;

// Parses `text` after checking its size and nesting depth.
nlohmann::json parseBounded(std::string_view text, size_t maxBytes);

// Conversions of one value; `path` names it in the error message.
bool toBool(const nlohmann::json& value, const std::string& path);
std::string toString(const nlohmann::json& value, const std::string& path);
int64_t toInt64(const nlohmann::json& value, const std::string& path);
float toFloat(const nlohmann::json& value, const std::string& path);
double toDouble(const nlohmann::json& value, const std::string& path);

// The members of one JSON object. Optional members that are absent or null read as nothing;
// members nobody asks for are ignored.
class ObjectReader {
public:
    ObjectReader(const nlohmann::json& value, std::string path);

    const nlohmann::json& required(const char* key) const;
    const nlohmann::json* optional(const char* key) const;
    std::string pathOf(const char* key) const;

    bool requireBool(const char* key) const { return toBool(required(key), pathOf(key)); }
    std::string requireString(const char* key) const { return toString(required(key), pathOf(key)); }
    int64_t requireInt64(const char* key) const { return toInt64(required(key), pathOf(key)); }
    float requireFloat(const char* key) const { return toFloat(required(key), pathOf(key)); }
    double requireDouble(const char* key) const { return toDouble(required(key), pathOf(key)); }
    std::optional<std::string> optionalString(const char* key) const;
    std::optional<float> optionalFloat(const char* key) const;

private:
    const nlohmann::json& object_;
    std::string path_;
};

// A float as the JSON number with the shortest decimal that reads back as the same float;
// throws EncodeError when it is not finite.
nlohmann::json floatJSON(float value, const char* what);
// A double likewise (dates); throws EncodeError when it is not finite.
nlohmann::json doubleJSON(double value, const char* what);
// Compact text, as the platform's default encoder writes it.
std::string dump(const nlohmann::json& value);

// A coder's boundary: the result of `code`, or nothing when it throws `Error` (whose message then
// goes to `error`, if given).
template <typename Error, typename Code>
auto catchAt(std::string* error, Code&& code) -> std::optional<decltype(code())> {
    try {
        return code();
    } catch (const Error& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace tavrel::strictjson
