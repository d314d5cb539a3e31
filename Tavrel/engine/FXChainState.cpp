/*
 * Turns an effect chain's state into JSON text and back. Encoding builds a JSON tree, one object
 * per slot, and dumps it; decoding parses under the size bound, then reads members through an
 * ObjectReader that carries the path for error messages. The tree functions throw on the first bad
 * value, and the two text functions turn that into an empty result with `error` filled in.
 */
#include "Tavrel/engine/FXChainState.h"

#include <limits>

#include "Tavrel/engine/FXRecordJSON.h"
#include "Tavrel/engine/ParameterKey.h"
#include "platform/codec/JSONCoding.h"
#include "platform/codec/StrictJSON.h"

namespace tavrel {

using JSON = nlohmann::json;
namespace jsoncoding = tavrel::json;
using strictjson::DecodeError;
using strictjson::EncodeError;
using strictjson::ObjectReader;

namespace {

JSON slotJSON(const FXSlotState& s) {
    JSON o = JSON::object();
    o["slot"] = s.slot;
    o["componentID"] = s.componentID;
    o["name"] = s.name;
    o["bypass"] = s.bypass;
    // An absent state leaves its member out instead of writing null, so absent and present but
    // empty stay distinct. The bytes are binary and JSON strings must be valid Unicode, hence
    // Base64.
    if (s.auv3State) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.auv3State->data());
        o["auv3State"] = jsoncoding::base64Encode({bytes, s.auv3State->size()});
    }
    if (s.v2Params) {
        JSON params = JSON::object();
        for (const auto& [id, value] : *s.v2Params) params[id] = strictjson::floatJSON(value, "a v2Params value");
        o["v2Params"] = std::move(params);
    }
    return o;
}

FXSlotState slotFromJSON(const JSON& value, const std::string& path) {
    ObjectReader r(value, path);
    FXSlotState s;
    s.slot = r.requireInt64("slot");
    s.componentID = r.requireString("componentID");
    s.name = r.requireString("name");
    s.bypass = r.requireBool("bypass");
    if (auto text = r.optionalString("auv3State")) {
        auto bytes = jsoncoding::base64Decode(*text);
        if (!bytes) throw DecodeError(r.pathOf("auv3State") + ": expected Base64 text");
        s.auv3State = std::string(bytes->begin(), bytes->end());
    }
    if (const JSON* params = r.optional("v2Params")) {
        if (!params->is_object()) throw DecodeError(r.pathOf("v2Params") + ": expected an object");
        std::map<std::string, float> out;
        // Keys are kept as text and not checked to be numbers here; parseV2ParamID does that
        // separately. The id joins the path, so a bad value for parameter 7 is reported under
        // "v2Params.7".
        for (const auto& [id, v] : params->items()) out[id] = strictjson::toFloat(v, r.pathOf("v2Params") + "." + id);
        s.v2Params = std::move(out);
    }
    return s;
}

}  // namespace

JSON fxChainStateJSON(const FXChainState& state) {
    JSON o = JSON::object();
    o["bypassAll"] = state.bypassAll;
    JSON slots = JSON::array();
    for (const auto& s : state.slots) slots.push_back(slotJSON(s));
    o["slots"] = std::move(slots);
    if (state.crossfade) o["crossfade"] = strictjson::floatJSON(*state.crossfade, "crossfade");
    if (state.wetDry) o["wetDry"] = strictjson::floatJSON(*state.wetDry, "wetDry");
    return o;
}

FXChainState fxChainStateFromJSON(const JSON& value, const std::string& path) {
    ObjectReader r(value, path);
    FXChainState state;
    state.bypassAll = r.requireBool("bypassAll");
    const JSON& slots = r.required("slots");
    if (!slots.is_array()) throw DecodeError(r.pathOf("slots") + ": expected an array");
    // Entries keep the document's order, and slot numbers are not range-checked here. The index
    // goes into the path: a fault in the third entry is reported under "[2]".
    for (size_t i = 0; i < slots.size(); ++i)
        state.slots.push_back(slotFromJSON(slots[i], r.pathOf("slots") + "[" + std::to_string(i) + "]"));
    // An absent level stays unset rather than becoming 0.5 or 1; the OnRestore accessors supply
    // those defaults, so re-encoding does not add members.
    state.crossfade = r.optionalFloat("crossfade");
    state.wetDry = r.optionalFloat("wetDry");
    return state;
}

std::optional<std::string> encodeFXChainState(const FXChainState& state, std::string* error) {
    return strictjson::catchAt<EncodeError>(error, [&] { return strictjson::dump(fxChainStateJSON(state)); });
}

std::optional<FXChainState> decodeFXChainState(std::string_view text, std::string* error) {
    return strictjson::catchAt<DecodeError>(
        error, [&] { return fxChainStateFromJSON(strictjson::parseBounded(text, kMaxFXStateDocumentBytes), ""); });
}

// The 32-bit maximum passed as the limit keeps the narrowing cast below lossless.
std::optional<uint32_t> parseV2ParamID(std::string_view name) {
    auto id = parseParameterNumber(name, std::numeric_limits<uint32_t>::max());
    if (!id) return std::nullopt;
    return uint32_t(*id);
}

}  // namespace tavrel
