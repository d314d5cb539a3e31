#include "Tavrel/engine/SharedFXPatch.h"

#include <cmath>
#include <cstdio>

#include "Tavrel/engine/FXRecordJSON.h"
#include "platform/codec/StrictJSON.h"
#include "platform/defaults/Settings.h"
#include "platform/log/Log.h"

namespace tavrel {

using JSON = nlohmann::json;
using strictjson::ObjectReader;

namespace {

std::optional<SharedFXPatch> decodeStored(defaults::Settings& suite) {
    auto data = suite.dataForKey(SharedFXPatch::kDefaultsKey);
    if (!data) return std::nullopt;
    return decodeSharedFXPatch(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::optional<json::Date> publishFailed(const std::string& why) {
    log::line("SharedFXPatch", "publish failed: " + why);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> encodeSharedFXPatch(const SharedFXPatch& patch, std::string* error) {
    return strictjson::catchAt<strictjson::EncodeError>(error, [&] {
        JSON o = JSON::object();
        o["chain"] = fxChainStateJSON(patch.chain);
        if (patch.macroX) o["macroX"] = fxMacroJSON(*patch.macroX);
        if (patch.macroY) o["macroY"] = fxMacroJSON(*patch.macroY);
        o["updatedAt"] = strictjson::doubleJSON(json::secondsSinceReferenceDate(patch.updatedAt), "updatedAt");
        o["author"] = patch.author;
        return strictjson::dump(o);
    });
}

std::optional<SharedFXPatch> decodeSharedFXPatch(std::string_view text, std::string* error) {
    return strictjson::catchAt<strictjson::DecodeError>(error, [&] {
        JSON doc = strictjson::parseBounded(text, kMaxFXStateDocumentBytes);
        ObjectReader r(doc, "");
        SharedFXPatch patch;
        patch.chain = fxChainStateFromJSON(r.required("chain"), "chain");
        if (const JSON* x = r.optional("macroX")) patch.macroX = fxMacroFromJSON(*x, "macroX");
        if (const JSON* y = r.optional("macroY")) patch.macroY = fxMacroFromJSON(*y, "macroY");
        double seconds = r.requireDouble("updatedAt");
        if (!json::dateInClockRange(seconds)) throw strictjson::DecodeError("updatedAt: expected a date in range");
        patch.updatedAt = json::dateFromSecondsSinceReferenceDate(seconds);
        patch.author = r.requireString("author");
        return patch;
    });
}

std::optional<json::Date> SharedFXPatch::publish(defaults::Settings* suite, const FXChainState& chain,
                                                 const std::optional<FXMacro>& macroX,
                                                 const std::optional<FXMacro>& macroY, const std::string& author,
                                                 json::Date now) {
    if (!suite) return publishFailed(std::string("the suite \"") + kSuiteName + "\" is unavailable");
    // A patch an earlier publish failed to write stays pending in memory: it is not stored, and
    // must not be reported as standing until it reaches the file.
    if (!suite->synchronize()) return publishFailed("the patch could not be written to " + suite->location());
    // The stored author and stamp take no part: an equal patch from a sibling app stands.
    if (auto stored = decodeStored(*suite);
        stored && stored->chain == chain && stored->macroX == macroX && stored->macroY == macroY)
        return stored->updatedAt;

    std::string error;
    auto text = encodeSharedFXPatch({chain, macroX, macroY, now, author}, &error);
    if (!text) return publishFailed(error);
    suite->set(kDefaultsKey, defaults::Data(text->begin(), text->end()));
    if (!suite->synchronize()) return publishFailed("the patch could not be written to " + suite->location());
    // The stamp as the file holds it (seconds in a double, coarser than the clock): a later load
    // must compare equal to what this returns, or the face takes its own patch for a sibling's.
    if (const auto stored = decodeStored(*suite)) return stored->updatedAt;
    return publishFailed("the patch just written to " + suite->location() + " does not read back");
}

std::optional<SharedFXPatch> SharedFXPatch::load(defaults::Settings* suite) {
    if (!suite) return std::nullopt;
    return decodeStored(*suite);
}

}  // namespace tavrel
