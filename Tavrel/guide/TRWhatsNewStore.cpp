/*
 * Compares the last seen version with the running one in the constructor and leaves at most one
 * release pending. While notes are pending only dismiss() stores the running version, so
 * undismissed notes come up again at the next start.
 */
#include "Tavrel/guide/TRWhatsNewStore.h"

namespace tavrel {

TRWhatsNewStore::TRWhatsNewStore(const std::vector<TRWhatsNew::Release>& releases, defaults::Settings& settings,
                                 std::string current, std::function<std::optional<std::string>()> legacyLastSeen)
    : settings_(settings), current_(std::move(current)) {
    std::optional<std::string> lastSeen = settings_.stringForKey(key);
    if (!lastSeen && legacyLastSeen) lastSeen = legacyLastSeen();
    if (!lastSeen) {
        // A fresh installation: nothing to show, and nothing to show for this version later.
        settings_.set(key, current_);
        return;
    }
    if (!isOlderVersion(*lastSeen, current_)) return;
    const TRWhatsNew::Release* chosen = nullptr;
    // Picks the newest release that is not newer than the running version: with 1.0.1 and 1.2.0
    // listed and 1.1.0 running, 1.0.1 is chosen.
    for (const TRWhatsNew::Release& r : releases) {
        if (isOlderVersion(current_, r.version)) continue;  // newer than what runs
        if (!chosen || isOlderVersion(chosen->version, r.version)) chosen = &r;
    }
    if (chosen)
        pending = *chosen;
    else
        settings_.set(key, current_);
}

void TRWhatsNewStore::dismiss() {
    settings_.set(key, current_);
    pending.reset();
}

}  // namespace tavrel
