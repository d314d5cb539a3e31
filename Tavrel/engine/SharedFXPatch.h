#pragma once
// The effect patch the apps of the family hand one another through the App Group suite: the
// current effect chain, two optional macros, when it was written and by which app.
#include <optional>
#include <string>
#include <string_view>

#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/engine/FXMacro.h"

namespace tavrel {

struct SharedFXPatch {
    static constexpr const char* kSuiteName = "group.app.quorvane.shared";
    static constexpr const char* kDefaultsKey = "com.quorvane.fx.patch";
    static constexpr const char* kTavrelAuthor = "tavrel";

    FXChainState chain;             // "chain"
    std::optional<FXMacro> macroX;  // "macroX"; left out when absent
    std::optional<FXMacro> macroY;  // "macroY"; left out when absent
    double updatedAt = 0;           // "updatedAt": seconds since 2001-01-01 00:00:00 UTC
    std::string author;             // "author": the app that wrote it

    // A patch is news to a face whose last published or adopted stamp is strictly earlier.
    bool isNewerThan(double stamp) const { return updatedAt > stamp; }

    bool operator==(const SharedFXPatch&) const = default;
};

std::optional<std::string> encodeSharedFXPatch(const SharedFXPatch& patch, std::string* error = nullptr);
// Strict, like the chain it carries; "chain", "updatedAt" and "author" are required, and a
// macro present must have all five members.
std::optional<SharedFXPatch> decodeSharedFXPatch(std::string_view json, std::string* error = nullptr);

}  // namespace tavrel
