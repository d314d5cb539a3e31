#include "Tavrel/guide/TRWhatsNewStore.h"

namespace tavrel {

TRWhatsNewStore* TRWhatsNewStore::shared = nullptr;

TRWhatsNewStore::TRWhatsNewStore(const std::vector<TRWhatsNew::Release>& releases, DefaultsAccess defaults,
                                 std::string current, std::function<std::optional<std::string>()> legacyLastSeen)
    : defaults_(std::move(defaults)), current_(std::move(current)) {
    std::optional<std::string> lastSeen = defaults_.string(key);
    if (!lastSeen && legacyLastSeen) lastSeen = legacyLastSeen();
    if (!lastSeen) {
        // A fresh installation: nothing to show, and nothing to show for this version later.
        defaults_.setString(key, current_);
        return;
    }
    if (!isOlderVersion(*lastSeen, current_)) return;
    const TRWhatsNew::Release* chosen = nullptr;
    for (const TRWhatsNew::Release& r : releases) {
        if (isOlderVersion(current_, r.version)) continue;  // newer than what runs
        if (!chosen || isOlderVersion(chosen->version, r.version)) chosen = &r;
    }
    if (chosen)
        pending = *chosen;
    else
        defaults_.setString(key, current_);
}

void TRWhatsNewStore::dismiss() {
    defaults_.setString(key, current_);
    pending.reset();
}

}  // namespace tavrel
