#pragma once
// Decides at start-up whether a release's notes are pending and remembers the last version the
// user saw. AppServices builds the app's one store before any window and hands it to the
// screens that show or dismiss the notes. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/defaults/Settings.h"

namespace tavrel {

class TRWhatsNewStore {
public:
    static constexpr const char* kKey = "tr.whatsnew.lastSeenVersion";

    // Reads and writes `settings` (the standard store), which must outlive the store.
    TRWhatsNewStore(const std::vector<TRWhatsNew::Release>& releases, defaults::Settings& settings, std::string current,
                    std::function<std::optional<std::string>()> legacyLastSeen);

    const std::string key = kKey;
    const std::string& current() const { return current_; }
    // Published: observers read it every frame. The info overlay may set it to reopen notes.
    std::optional<TRWhatsNew::Release> pending;

    // Records the running version as seen and clears `pending`.
    void dismiss();

private:
    defaults::Settings& settings_;
    std::string current_;
};

}  // namespace tavrel
