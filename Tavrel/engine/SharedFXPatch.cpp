#include "Tavrel/engine/SharedFXPatch.h"

#include "Tavrel/engine/StrictJSON.h"

namespace tavrel {

using nlohmann::json;
using strictjson::ObjectReader;

std::optional<std::string> encodeSharedFXPatch(const SharedFXPatch& patch, std::string* error) {
    try {
        json o = json::object();
        o["chain"] = fxChainStateJSON(patch.chain);
        if (patch.macroX) o["macroX"] = fxMacroJSON(*patch.macroX);
        if (patch.macroY) o["macroY"] = fxMacroJSON(*patch.macroY);
        o["updatedAt"] = strictjson::doubleJSON(patch.updatedAt, "updatedAt");
        o["author"] = patch.author;
        return strictjson::dump(o);
    } catch (const strictjson::EncodeError& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<SharedFXPatch> decodeSharedFXPatch(std::string_view text, std::string* error) {
    try {
        json doc = strictjson::parseBounded(text, kMaxFXStateDocumentBytes);
        ObjectReader r(doc, "");
        SharedFXPatch patch;
        patch.chain = fxChainStateFromJSON(r.required("chain"), "chain");
        if (const json* x = r.optional("macroX")) patch.macroX = fxMacroFromJSON(*x, "macroX");
        if (const json* y = r.optional("macroY")) patch.macroY = fxMacroFromJSON(*y, "macroY");
        patch.updatedAt = r.requireDouble("updatedAt");
        patch.author = r.requireString("author");
        return patch;
    } catch (const strictjson::DecodeError& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace tavrel
