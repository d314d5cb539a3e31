/*
 * Converts effect macros, singly or as an X and Y pair, to and from JSON. The single-macro
 * functions throw and work on JSON values, so other records can embed them; the pair functions
 * work on text and report failure through `error`.
 */
#include "Tavrel/engine/FXMacro.h"

#include "Tavrel/engine/FXRecordJSON.h"
#include "platform/codec/StrictJSON.h"

namespace tavrel {

using JSON = nlohmann::json;
using strictjson::DecodeError;
using strictjson::ObjectReader;

namespace {
constexpr size_t kMaxMacroDocumentBytes = 64u << 10;

// Null holds the place of an absent macro: with only Y set the array is [null, {...}], so Y is
// still read back as the second element.
JSON optionalMacroJSON(const std::optional<FXMacro>& macro) { return macro ? fxMacroJSON(*macro) : JSON(nullptr); }
}  // namespace

JSON fxMacroJSON(const FXMacro& m) {
    JSON o = JSON::object();
    o["label"] = m.label;
    o["slot"] = m.slot;
    o["key"] = m.key;
    o["min"] = strictjson::floatJSON(m.min, "macro min");
    o["max"] = strictjson::floatJSON(m.max, "macro max");
    return o;
}

FXMacro fxMacroFromJSON(const JSON& value, const std::string& path) {
    ObjectReader r(value, path);
    FXMacro m;
    m.label = r.requireString("label");
    m.slot = r.requireInt64("slot");
    m.key = r.requireString("key");
    m.min = r.requireFloat("min");
    m.max = r.requireFloat("max");
    return m;
}

std::optional<std::string> encodeFXMacroPair(const FXMacroPair& pair, std::string* error) {
    return strictjson::catchAt<strictjson::EncodeError>(error, [&] {
        return strictjson::dump(JSON::array({optionalMacroJSON(pair.x), optionalMacroJSON(pair.y)}));
    });
}

std::optional<FXMacroPair> decodeFXMacroPair(std::string_view text, std::string* error) {
    return strictjson::catchAt<DecodeError>(error, [&] {
        // The 64 KiB bound (65536 bytes) is handed to the parser, so it applies before any macro
        // is read.
        JSON doc = strictjson::parseBounded(text, kMaxMacroDocumentBytes);
        if (!doc.is_array()) throw DecodeError("document: expected an array");
        std::vector<std::optional<FXMacro>> macros;
        for (size_t i = 0; i < doc.size(); ++i) {
            if (doc[i].is_null())
                macros.emplace_back();
            else
                macros.push_back(fxMacroFromJSON(doc[i], "[" + std::to_string(i) + "]"));
        }
        // The count is checked after the elements are decoded, so a malformed third element is
        // reported as itself, not as a wrong count. Past this check both indexes below exist.
        if (macros.size() != 2)
            throw DecodeError("document: expected exactly two macros, found " + std::to_string(macros.size()));
        return FXMacroPair{macros[0], macros[1]};
    });
}

}  // namespace tavrel
