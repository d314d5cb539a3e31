#pragma once
// Decides at start-up whether a release's notes are pending and remembers the last version the
// user saw. One shared instance, built by the app entry before any window. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/guide/DefaultsAccess.h"
#include "Tavrel/guide/TRWhatsNew.h"

namespace tavrel {

class TRWhatsNewStore {
public:
    static constexpr const char* kKey = "tr.whatsnew.lastSeenVersion";

    TRWhatsNewStore(const std::vector<TRWhatsNew::Release>& releases, DefaultsAccess defaults, std::string current,
                    std::function<std::optional<std::string>()> legacyLastSeen);

    const std::string key = kKey;
    const std::string& current() const { return current_; }
    // Published: observers read it every frame. The info overlay may set it to reopen notes.
    std::optional<TRWhatsNew::Release> pending;

    // Records the running version as seen and clears `pending`.
    void dismiss();

    // The process's one store; set by the app entry before any window is built.
    static TRWhatsNewStore* shared;

private:
    DefaultsAccess defaults_;
    std::string current_;
};

}  // namespace tavrel
