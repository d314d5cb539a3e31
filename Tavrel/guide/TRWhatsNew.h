#pragma once
// The release notes compiled into the app, and the version rule that orders them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/Settings.h"

namespace tavrel {

struct TRWhatsNew {
    struct Item {
        enum class Kind { new_, better, fixed };
        std::string id;  // a fresh UUID when the list is built; keys the sheet's rows
        Kind kind = Kind::new_;
        std::string text;
        friend bool operator==(const Item&, const Item&) = default;
    };
    struct Release {
        std::string version;
        std::string date;
        std::string headline;
        std::vector<Item> items;
        std::optional<std::string> link;
        std::string linkLabel;
        friend bool operator==(const Release&, const Release&) = default;
    };

    // Built once on first use (thread-safe), never changed.
    static const std::vector<Release>& releases();
};

std::string_view tagText(TRWhatsNew::Item::Kind kind);  // "NEW", "BETTER", "FIXED"

// Whether version `a` is older than `b`, compared number by number at "." (a part that is not
// a decimal integer counts as 0; missing parts count as 0).
bool isOlderVersion(std::string_view a, std::string_view b);

// The running app's version; "0" when none is known.
std::string appVersion();
// Its build number, set when the build is configured; may be empty.
std::string appBuild();

// "1.0.0" when any of `keys`, settings an earlier version wrote, is stored; none otherwise.
std::optional<std::string> legacyLastSeenVersion(defaults::Settings& settings, std::span<const char* const> keys);

}  // namespace tavrel
