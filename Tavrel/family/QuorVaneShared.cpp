/*
 * Keeps a list of published loops in step with a JSON file that several apps write, and stages
 * their audio beside it. The constructor resolves the container, clears leftovers and loads the
 * list; after that an edit takes the lock, rereads the file, lets a callback change entries_ and
 * writes the result back. blocked_ ties loading to saving: a failed load sets it, and saveRegistry
 * refuses while it stands. The static lookups are separate from this state and ask the platform
 * afresh on each call.
 */
#include "Tavrel/family/QuorVaneShared.h"

#include <algorithm>

#include "Tavrel/family/FamilyFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "QuorVaneShared";

void report(const std::string& message) { log::line(kTag, "⚠️ " + message); }

}  // namespace

// [SECTION] Container and suite lookups

std::optional<fs::path> QuorVaneShared::containerURL() {
    auto container = paths::appGroupContainer(kGroupID);
    if (!container) warn("appGroupContainer() returned nothing");
    return container;
}

std::optional<fs::path> QuorVaneShared::subdirectory(std::string_view name) {
    // Checked before the container is looked up, so a name that is not a single path component
    // returns none without any warning.
    if (!paths::isSingleComponent(name)) return std::nullopt;
    const auto container = containerURL();
    if (!container) return std::nullopt;
    const fs::path folder = *container / name;
    // A failure here still returns the path, so the caller learns of it when its own file
    // operation in that folder fails.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

std::shared_ptr<defaults::Settings> QuorVaneShared::suiteDefaults() {
    std::shared_ptr<defaults::Settings> suite = defaults::UserDefaults::suite(kGroupID);
    if (!suite) warn("UserDefaults::suite() returned nothing");
    return suite;
}

void QuorVaneShared::warn(std::string_view what) {
    log::line(kTag, "⚠️ " + std::string(what) + " for '" + std::string(kGroupID) +
                        "' — is its folder under the data directory writable?");
}

// Each lookup warns for itself when it fails, so an unusable group logs two lines: the warning
// from the lookup that failed, then the summary below.
bool QuorVaneShared::checkGroup(std::string_view label) {
    // The suite is looked at first; without it the container is not asked for.
    if (suiteDefaults() && containerURL()) {
        log::line(kTag, std::string(label) + ": family group '" + std::string(kGroupID) + "' OK");
        return true;
    }
    log::line(kTag, "⚠️ " + std::string(label) + ": family group '" + std::string(kGroupID) +
                        "' UNAVAILABLE — make its folder under the data directory writable. Shared settings, "
                        "feature queue, suite library, and cross-app buffer are DISABLED.");
    return false;
}

// [SECTION] Registry store

QuorVaneShared::QuorVaneShared() : container_(paths::appGroupContainer(kGroupID)) {
    // Without a container the object still works as an empty list: loadRegistry returns
    // noContainer, and the methods that need the folder return early.
    if (!container_) {
        report("family App Group " + std::string(kGroupID) +
               " did not resolve — is its folder under the data directory writable? Suite tab will be empty.");
    } else {
        std::error_code ignored;
        // Made before the sweep below, which looks inside it, and before any staging copies into
        // it.
        fs::create_directories(*container_ / "audio", ignored);
        sweepTemporaries();
    }
    loadRegistry();
}

void QuorVaneShared::sweepTemporaries() {
    // Every writer of ours holds the lock around its write, so under it a temp is a killed one's.
    // Staging copies outside the lock: a stager alive elsewhere holds flock on its temp.
    const family::FileLock lock(*container_ / "registry.json.lock", family::FileLock::Mode::wait);
    if (!lock.held()) return;
    // The sweep is limited to temporaries of the registry and, in "audio", to names idOfStagedName
    // accepts, so other files in the shared folder are left alone. The lock is released on return,
    // before the constructor loads the registry.
    const int removed = paths::sweepStaleTemporaries(registryFile()) +
                        paths::sweepStaleTemporariesIn(*container_ / "audio", [](std::string_view name) {
                            return idOfStagedName(name).has_value();
                        });
    if (removed > 0)
        log::line(kTag, "removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
                            " left by killed writers");
}

std::optional<family::UUID> QuorVaneShared::idOfStagedName(std::string_view name) {
    // This test also guards the subtraction below: a name ending in ".wav" has at least 4
    // characters, and ".wav" alone leaves an empty id text to parse.
    if (!name.ends_with(".wav")) return std::nullopt;
    const auto id = family::UUID::parse(name.substr(0, name.size() - 4));
    // Round trip: the id must give back exactly this name. An id spelled in any way other than
    // upperString() is rejected even if parse accepts it.
    if (!id || stagedName(*id) != name) return std::nullopt;
    return id;
}

int QuorVaneShared::removeUnnamedAudio(const std::set<family::UUID>& ours) {
    if (!container_ || ours.empty()) return 0;
    const family::FileLock lock(*container_ / "registry.json.lock", family::FileLock::Mode::wait);
    if (!lock.held()) return 0;
    const LoadStatus status = loadRegistry();
    // Only a list known to be current may decide what is unnamed. After a failed load entries_
    // could be stale, and a file that a newer entry names would be deleted. A missing registry
    // counts as an empty one, so then every staged file in `ours` goes.
    if (status != LoadStatus::ok && status != LoadStatus::missing) return 0;
    std::set<std::string> named;
    for (const SuiteEntry& entry : entries_) named.insert(entry.wavName);
    int removed = 0;
    for (const family::UUID& id : ours) {
        const std::string name = stagedName(id);
        if (named.contains(name)) continue;
        const fs::path file = *container_ / "audio" / name;
        std::error_code error;
        // symlink_status does not follow links, so a link or a folder under a staged name is not a
        // regular file here and stays.
        if (fs::is_regular_file(fs::symlink_status(file, error)) && fs::remove(file, error)) ++removed;
    }
    if (removed > 0)
        log::line(kTag, "removed " + std::to_string(removed) + (removed == 1 ? " staged file" : " staged files") +
                            " no entry names");
    return removed;
}

void QuorVaneShared::setEntries(std::vector<SuiteEntry> entries) {
    entries_ = std::move(entries);
    // The revision goes up even when the new list equals the old one, so an unchanged reload also
    // counts as a change.
    changed();
}

// Takes no lock itself, which lets editRegistry and removeUnnamedAudio call it while they hold
// theirs. entries_ is replaced only after the whole file has been read and decoded.
QuorVaneShared::LoadStatus QuorVaneShared::loadRegistry() {
    if (!container_) return LoadStatus::noContainer;
    // A failed read keeps what is shown and stops every write: writing the list we hold over a
    // file we could not read would drop what the other apps put there.
    auto block = [this](LoadStatus status, const std::string& why) {
        blocked_ = true;
        // The flag limits the log to one line while loads keep failing; a load that ends in ok or
        // missing resets it, so a later failure is reported again.
        if (!blockReported_)
            report("registry.json " + why + " — left as it is; nothing is written to it until it reads again");
        blockReported_ = true;
        return status;
    };
    // The limit is 8 << 20 = 8388608 bytes; a larger file ends in tooLarge and is not decoded.
    const paths::FileRead read = paths::readFileBounded(registryFile(), kMaxRegistryBytes);
    switch (read.status) {
        case paths::ReadStatus::missing:
            setEntries({});
            // A missing file holds nothing that a write could destroy, so it lifts the block just
            // as a good read does.
            blocked_ = blockReported_ = false;
            return LoadStatus::missing;
        case paths::ReadStatus::tooLarge:
            return block(LoadStatus::tooLarge, "is larger than " + std::to_string(kMaxRegistryBytes) + " bytes");
        case paths::ReadStatus::failed: return block(LoadStatus::unreadable, "cannot be read: " + read.error.message());
        case paths::ReadStatus::ok: break;
    }
    std::string error;
    auto decoded = decodeRegistry(read.bytes, kMaxRegistryBytes, &error);
    if (!decoded) return block(LoadStatus::undecodable, "does not decode (" + error + ")");
    // Sorted again on load because another app may have written the file in a different order.
    sortNewestFirst(*decoded);
    setEntries(std::move(*decoded));
    blocked_ = blockReported_ = false;
    return LoadStatus::ok;
}

bool QuorVaneShared::saveRegistry() {
    if (!container_ || blocked_) return false;
    // Sorts a copy, so entries() keeps its present order, and references into it stay valid, until
    // the next load.
    std::vector<SuiteEntry> sorted = entries_;
    sortNewestFirst(sorted);
    std::string error;
    const auto bytes = encodeRegistry(sorted, &error);
    // Encoding finishes before the file is touched, so a value that cannot be encoded leaves the
    // old registry in place.
    if (!bytes) {
        report("saveRegistry: " + error);
        return false;
    }
    if (const std::error_code written = paths::writeFileAtomically(registryFile(), *bytes)) {
        report("saveRegistry: " + written.message());
        return false;
    }
    return true;
}

bool QuorVaneShared::editRegistry(const std::function<bool(std::vector<SuiteEntry>&)>& edit) {
    if (!container_) return false;
    const family::FileLock lock(*container_ / "registry.json.lock", family::FileLock::Mode::wait);
    if (!lock.held()) {
        report("registry.json.lock: " + lock.error());
        return false;
    }
    // The reload has to happen inside the lock: editing the list held in memory would write back
    // an old copy and drop entries another process added since.
    const LoadStatus status = loadRegistry();
    if (status != LoadStatus::ok && status != LoadStatus::missing) return false;
    // An edit that returns false must leave the entries alone: neither the revision nor the file
    // would reflect what it changed.
    if (!edit(entries_)) return false;
    changed();
    return saveRegistry();
}

std::optional<std::string> QuorVaneShared::stageAudio(const fs::path& source, const family::UUID& id, bool replace) {
    if (!container_) return std::nullopt;
    const std::string name = stagedName(id);
    const fs::path destination = *container_ / "audio" / name;
    // A copy of this very version is there already: a reconcile costs two stats per take.
    if (!replace) {
        const auto from = paths::stampOf(source), there = paths::stampOf(destination);
        // If either stamp is missing the test fails and the copy is made. Both size and time must
        // match: a source resaved at the same length with a newer time is copied again.
        if (from && there && from->size == there->size && from->modifiedNanoseconds == there->modifiedNanoseconds)
            return name;
    }
    // keepModified gives the copy the source's time, which is what the comparison above relies on.
    // With the time of copying instead, the stamps would differ and each call would copy the whole
    // file again.
    const family::CopyResult copied =
        family::copyFileAtomically(source, destination, kMaxStagedBytes, /*keepModified=*/true);
    if (!copied) {
        report("stageAudio: copy failed — " + copied.error);
        return std::nullopt;
    }
    return name;
}

// Builds the path without checking that the file exists. wavName comes from a file other apps
// write, so a value such as "../x" must not become a path.
std::optional<fs::path> QuorVaneShared::audioURL(const SuiteEntry& entry) const {
    if (!container_ || !paths::isSingleComponent(entry.wavName)) return std::nullopt;
    return *container_ / "audio" / entry.wavName;
}

// With apps {"a", "b"}, releasing "a" writes the entry back with {"b"}; releasing "b" then empties
// the list, so the entry is erased and its audio removed once the write succeeds.
void QuorVaneShared::releaseEntry(const family::UUID& id, std::string_view app) {
    std::optional<std::string> goneFile;
    const bool written = editRegistry([&](std::vector<SuiteEntry>& entries) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const SuiteEntry& e) { return e.matchesID(id); });
        // An unknown id returns false, which skips the write and leaves goneFile unset.
        if (entry == entries.end()) return false;
        std::erase(entry->apps, std::string(app));
        if (entry->apps.empty()) {
            // Copied before the erase, which invalidates the iterator.
            goneFile = entry->wavName;
            entries.erase(entry);
        }
        return true;
    });
    // The registry first, the audio after: a failed write leaves the entry with its file. Only
    // the name we stage under is removed, whatever the file says.
    if (written && goneFile && *goneFile == stagedName(id)) {
        std::error_code ignored;
        fs::remove(*container_ / "audio" / *goneFile, ignored);
    }
}

}  // namespace tavrel
