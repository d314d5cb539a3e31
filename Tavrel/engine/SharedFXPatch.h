#pragma once
// The effect patch the apps of the family hand one another through the App Group suite: the
// current effect chain, two optional macros, when it was written and by which app.
#include <optional>
#include <string>
#include <string_view>

#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/engine/FXMacro.h"
#include "platform/codec/JSONCoding.h"

namespace tavrel::defaults {
class Settings;
}

namespace tavrel {

struct SharedFXPatch {
    static constexpr const char* kSuiteName = "group.app.quorvane.shared";
    static constexpr const char* kDefaultsKey = "com.quorvane.fx.patch";
    static constexpr const char* kTavrelAuthor = "tavrel";

    FXChainState chain;             // "chain"
    std::optional<FXMacro> macroX;  // "macroX"; left out when absent
    std::optional<FXMacro> macroY;  // "macroY"; left out when absent
    json::Date updatedAt;           // "updatedAt": seconds since 2001-01-01 00:00:00 UTC
    std::string author;             // "author": the app that wrote it

    // A patch is news to a face whose last published or adopted stamp is strictly earlier.
    bool isNewerThan(json::Date stamp) const { return updatedAt > stamp; }

    // main thread. Stores {chain, macros, now, author} in `suite` (the App Group suite, which
    // AppServices hands out; null when it is unavailable) unless the stored
    // patch already holds the same chain and macros. Returns the stamp of the patch that now
    // stands: the stored one's when nothing had to be written, else the new one. Returns
    // nothing, and logs why, when the patch could not be written (suite unavailable, a value
    // that cannot be encoded, a failed file write), so the caller never records a publication
    // that did not happen. The write goes through the suite's lock and per-key merge.
    static std::optional<json::Date> publish(defaults::Settings* suite, const FXChainState& chain,
                                             const std::optional<FXMacro>& macroX, const std::optional<FXMacro>& macroY,
                                             const std::string& author, json::Date now);
    // main thread. The stored patch; nothing when the suite is unavailable (null), nothing is
    // stored, or the stored value does not decode.
    static std::optional<SharedFXPatch> load(defaults::Settings* suite);

    bool operator==(const SharedFXPatch&) const = default;
};

std::optional<std::string> encodeSharedFXPatch(const SharedFXPatch& patch, std::string* error = nullptr);
// Strict, like the chain it carries; "chain", "updatedAt" and "author" are required, a macro
// present must have all five members, and "updatedAt" must lie within the clock's range
// (about 292 years either side of 1970).
std::optional<SharedFXPatch> decodeSharedFXPatch(std::string_view json, std::string* error = nullptr);

}  // namespace tavrel
