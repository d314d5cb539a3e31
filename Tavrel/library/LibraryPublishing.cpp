// Keeping the family registry in step with the takes. Staging runs on the publish queue, one job
// at a time in the order published; each entry is written on the main queue from the take as it
// is then, so a later rename is never undone by an earlier job and a deleted take stays deleted.
#include <algorithm>
#include <set>

#include "Tavrel/library/TavrelLibrary.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace fs = std::filesystem;

void TavrelLibrary::publish(const TavrelTake& take) {
    if (!registry_.container() || readOnly_) return;
    publishQueue_.async([this, take, source = wavURL(take.id), deletions = deletions_->of(take.id),
                         token = liveness_.token()] { stageAndUpsert(take, source, deletions, token); });
}

void TavrelLibrary::stageAndUpsert(const TavrelTake& take, const fs::path& source, std::uint64_t deletions,
                                   dispatch::WeakToken token) {
    // Touches only the registry's fixed container, the deletion counts and the main queue, all
    // outliving the library's jobs. A take deleted since this job was queued is withdrawn already.
    if (deletions_->of(take.id) != deletions) return;
    const std::optional<std::string> staged = registry_.stageAudio(source, take.id, /*replace=*/false);
    if (!staged) return;
    {
        std::lock_guard hold(staged_->lock);
        staged_->entries.emplace_back(take.id, *staged);
    }
    main_.async(token.wrap([this] { landStaged(); }));
}

void TavrelLibrary::landStaged() {
    std::vector<std::pair<family::UUID, std::string>> entries;
    {
        std::lock_guard hold(staged_->lock);
        entries.swap(staged_->entries);
    }
    for (const auto& [id, name] : entries) upsertSuiteEntry(id, name);
}

void TavrelLibrary::finishPublishing() {
    publishQueue_.sync([] {});
    landStaged();
}

void TavrelLibrary::upsertSuiteEntry(const family::UUID& id, const std::string& stagedName) {
    const TavrelTake* take = find(id);
    if (!take) {
        // Deleted while its audio was staging: no entry comes back, and the copy made for it goes
        // unless an entry (a sibling's) names that id.
        registry_.editRegistry([&](std::vector<SuiteEntry>& entries) {
            if (std::none_of(entries.begin(), entries.end(), [&](const SuiteEntry& e) { return e.matchesID(id); })) {
                std::error_code ignored;
                fs::remove(*registry_.container() / "audio" / QuorVaneShared::stagedName(id), ignored);
            }
            return false;
        });
        return;
    }
    registry_.editRegistry([&](std::vector<SuiteEntry>& entries) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const SuiteEntry& e) { return e.matchesID(id); });
        if (entry != entries.end()) {
            if (std::find(entry->apps.begin(), entry->apps.end(), kAppID) == entry->apps.end())
                entry->apps.emplace_back(kAppID);
            entry->title = take->title;
            entry->durationSec = take->durationSec;
            entry->waveform = take->waveform;
            // The rate of the staged file, which each publish copies again when the take changed.
            if (entry->wavName == stagedName) entry->sampleRate = take->sampleRate;
        } else {
            entries.insert(entries.begin(), SuiteEntry{.id = id,
                                                       .title = take->title,
                                                       .owner = std::string(kAppID),
                                                       .apps = {std::string(kAppID)},
                                                       .createdAt = take->createdAt,
                                                       .durationSec = take->durationSec,
                                                       .sampleRate = take->sampleRate,
                                                       .waveform = take->waveform,
                                                       .wavName = stagedName});
        }
        return true;
    });
}

void TavrelLibrary::reconcileSuite() {
    if (!registry_.container() || readOnly_) return;
    for (const TavrelTake& take : takes_) publish(take);
    // Takes that did not load may still be on disk; withdrawing their entries would empty the
    // family's copies of them. The next launch, with a good index, reconciles.
    if (indexLoadFailed_) return;
    std::set<family::UUID> ids;
    for (const TavrelTake& take : takes_) ids.insert(take.id);
    const std::vector<SuiteEntry> entries = registry_.entries();
    for (const SuiteEntry& entry : entries)
        if (entry.owner == kAppID && !ids.contains(entry.id)) registry_.releaseEntry(entry.id, kAppID);
}

}  // namespace tavrel
