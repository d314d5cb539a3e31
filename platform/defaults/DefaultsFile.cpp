/*
 * Converts a dictionary of values to JSON text and back. Encoding builds a JSON tree through
 * toJSON and prints it; decoding hands the parser a callback that converts each top-level entry
 * through fromJSON as soon as it ends, so the result fills up before the parse as a whole is known
 * to succeed. The flags the callback sets, together with the parse result, then decide the problem
 * text and which entries survive.
 */
#include "platform/defaults/DefaultsFile.h"

#include "platform/codec/JSONCoding.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace tavrel::defaults {

namespace {

using JSON = nlohmann::json;

constexpr int kMaxDepth = 64;
constexpr const char* kDataKey = "$data";

// Recurses through arrays and dictionaries. Bytes have no JSON form, so 01 02 03 becomes an object
// whose $data is AQID, which fromJSON turns back into bytes.
JSON toJSON(const DefaultsValue& value) {
    switch (value.kind()) {
        case DefaultsValue::Kind::boolean: return *value.asBool();
        case DefaultsValue::Kind::integer: return *value.asInteger();
        case DefaultsValue::Kind::real: return *value.asReal();
        case DefaultsValue::Kind::string: return *value.asString();
        case DefaultsValue::Kind::data: return JSON::object({{kDataKey, tavrel::json::base64Encode(*value.asData())}});
        case DefaultsValue::Kind::array: {
            JSON array = JSON::array();
            for (const auto& item : *value.asArray()) array.push_back(toJSON(item));
            return array;
        }
        case DefaultsValue::Kind::dictionary: {
            JSON object = JSON::object();
            for (const auto& [key, item] : *value.asDictionary()) object[key] = toJSON(item);
            return object;
        }
    }
    return nullptr;
}

// Gives none as soon as a nested value is refused, so one null deep in an array spoils the whole
// top-level entry.
std::optional<DefaultsValue> fromJSON(const JSON& value) {
    switch (value.type()) {
        case JSON::value_t::boolean: return DefaultsValue(value.get<bool>());
        case JSON::value_t::number_integer: return DefaultsValue(value.get<std::int64_t>());
        case JSON::value_t::number_unsigned: {
            const auto n = value.get<std::uint64_t>();
            // Non-negative integers arrive as unsigned. 9223372036854775808 is one past INT64_MAX
            // and is refused, since the cast would make it negative.
            if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return DefaultsValue(static_cast<std::int64_t>(n));
        }
        case JSON::value_t::number_float: return DefaultsValue(value.get<double>());
        case JSON::value_t::string: return DefaultsValue(value.get<std::string>());
        case JSON::value_t::array: {
            DefaultsArray array;
            array.reserve(value.size());
            for (const auto& item : value) {
                auto decoded = fromJSON(item);
                if (!decoded) return std::nullopt;
                array.push_back(std::move(*decoded));
            }
            return DefaultsValue(std::move(array));
        }
        case JSON::value_t::object: {
            // Only an object with this single key stands for bytes; with a second key it is an
            // ordinary dictionary. A lone $data that is not valid Base64 text is refused rather
            // than kept as a dictionary.
            if (value.size() == 1 && value.contains(kDataKey)) {
                const JSON& text = value.at(kDataKey);
                if (!text.is_string()) return std::nullopt;
                auto bytes = tavrel::json::base64Decode(text.get_ref<const std::string&>());
                if (!bytes) return std::nullopt;
                return DefaultsValue(std::move(*bytes));
            }
            DefaultsDictionary dictionary;
            for (const auto& [key, item] : value.items()) {
                auto decoded = fromJSON(item);
                if (!decoded) return std::nullopt;
                dictionary.emplace(key, std::move(*decoded));
            }
            return DefaultsValue(std::move(dictionary));
        }
        default: return std::nullopt;  // null, binary, discarded
    }
}

}  // namespace

// dump writes NaN and infinity as null, which decodeDefaults refuses, and throws on text that is
// not UTF-8, so callers must check values beforehand.
std::string encodeDefaults(const DefaultsDictionary& values) {
    JSON object = JSON::object();
    for (const auto& [key, value] : values) object[key] = toJSON(value);
    return object.dump(1, '\t') + "\n";
}

DecodedDefaults decodeDefaults(std::string_view text) {
    DecodedDefaults result;
    std::string key;
    bool topIsObject = false;
    bool tooDeep = false;
    std::string badKey;
    bool badEntry = false;
    bool lastWasNumber = false;
    // Top-level entries are collected as each completes, so a torn file still gives back
    // what came before the tear.
    JSON::parser_callback_t collect = [&](int depth, JSON::parse_event_t event, JSON& parsed) {
        using Event = JSON::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth > kMaxDepth) tooDeep = true;
        // Without this flag, the members of a top-level array, also at depth 1, would pass for
        // entries.
        if (depth == 0 && event == Event::object_start) topIsObject = true;
        // A container that is too deep raises its flag on opening, before the entry around it
        // ends, so fromJSON never recurses into it.
        if (tooDeep || !topIsObject || depth != 1) return true;
        if (event == Event::key) {
            key = parsed.get<std::string>();
        } else if (event == Event::value || event == Event::object_end || event == Event::array_end) {
            lastWasNumber = parsed.is_number();
            if (auto value = fromJSON(parsed)) {
                result.values.insert_or_assign(key, std::move(*value));
            } else if (!badEntry) {
                badEntry = true;
                badKey = key;
            }
        }
        return true;
    };
    // The callback keeps every value, so a discarded result means a syntax fault.
    const JSON parsed = JSON::parse(text.begin(), text.end(), collect, /*allow_exceptions=*/false);
    if (tooDeep)
        result.problem = "nested deeper than 64";
    else if (parsed.is_discarded()) {
        result.problem = "not valid JSON";
        // A number cut off by the tear ("-4" of "-45") reads as a whole one: drop it.
        if (lastWasNumber && !text.empty() &&
            std::string_view("0123456789.eE+-").find(text.back()) != std::string_view::npos)
            result.values.erase(key);
    } else if (!parsed.is_object())
        result.problem = "not a JSON object";
    else if (badEntry)
        result.problem = "a value of unknown kind under \"" + badKey + "\"";
    result.complete = result.problem.empty();
    // Entries collected before the nesting went too deep are dropped as well; a bad entry or a
    // syntax fault leaves the others in place.
    if (tooDeep || !topIsObject) result.values.clear();
    return result;
}

}  // namespace tavrel::defaults
