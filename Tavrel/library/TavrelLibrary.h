#pragma once
// The take library: one WAV per take and "index.json" in Documents/Library, the current project
// under keys::kCurrentProjectID, and the publishing of every take to the family registry.
// [SECTION] Takes and the current project (TavrelLibrary.cpp)
// [SECTION] Publishing (LibraryPublishing.cpp)
//
// Data safety: the index is replaced atomically; one that does not decode is kept aside as
// "index.json.corrupt-<UTC time>" and never overwritten; a take's files are always "<ID>.wav",
// whatever the index says; one process at a time writes the folder (flock on "Library/.lock"),
// a second gets a read-only library. At start-up the holder of the lock sweeps what killed
// writers left (temporary files beside the index and the WAVs), lists every "<ID>.wav" no row
// names as a recovered take (nothing recorded is deleted), and has the registry drop the staged
// copies of its takes that no entry names.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/FamilyFiles.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "Tavrel/library/SettingsKeys.h"
#include "Tavrel/library/TavrelTake.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tavrel {

class AudioEngine;

class TavrelLibrary {
public:
    static constexpr std::string_view kAppID = "tavrel";  // the app's id in the family
    static constexpr int kWaveformBins = 64;
    static constexpr std::size_t kMaxIndexBytes = 64u << 20;
    static constexpr std::uint64_t kMaxImportBytes = 4ull << 30;

    // main thread. Makes the folder, takes the folder's lock (or goes read-only, said in one
    // line), reads the index and the current project. `registry` and `mainQueue` must outlive it.
    TavrelLibrary(defaults::Settings& settings, QuorVaneShared& registry, dispatch::DispatchQueue& mainQueue);
    ~TavrelLibrary();
    TavrelLibrary(const TavrelLibrary&) = delete;
    TavrelLibrary& operator=(const TavrelLibrary&) = delete;

    // ---- [SECTION] Takes and the current project (main thread) ----
    const std::vector<TavrelTake>& takes() const { return takes_; }
    const std::filesystem::path& dir() const { return dir_; }
    // The family registry the library publishes to (the library screen lists it too).
    QuorVaneShared& registry() const { return registry_; }
    const std::optional<family::UUID>& currentID() const { return currentID_; }
    // Another Tavrel holds the folder: nothing here writes.
    bool readOnly() const { return readOnly_; }
    // Goes up at every change of takes() or currentID(), so a view can tell when to redraw.
    std::uint64_t revision() const { return revision_; }
    // The take's WAV; always "<ID>.wav" in dir().
    std::filesystem::path wavURL(const family::UUID& id) const { return dir_ / (id.upperString() + ".wav"); }

    // Saves the engine's loop into the current project's take (an empty loop deletes it). True
    // only when the WAV and the index were both written, or the empty loop's take is gone, so an
    // autosave retries a failure. A read-only library returns false and exports nothing.
    bool saveCurrent(AudioEngine& engine);
    void deleteCurrent();
    std::optional<std::filesystem::path> currentWAVURL() const;
    void startNewProject();
    std::string currentTitle() const;
    // Trims spaces and tabs (not line breaks); an empty or unchanged title writes nothing.
    void renameCurrent(std::string_view text);
    void rename(const TavrelTake& take, std::string_view title);
    // Removes the take's row, its WAV and this app's hold in the registry; true when the index
    // was written.
    bool deleteTake(const TavrelTake& take);
    // Copies a picked regular file in as a new take; none when it cannot be copied (said in one
    // line), read as audio, or listed in the index (the copy is then removed, no row stays).
    std::optional<TavrelTake> importWAV(const std::filesystem::path& picked);
    std::string defaultTitle() const;
    // False when nothing was written (read-only, an index kept aside that could not move, an
    // encode or write failure); the in-memory takes stay and the next change writes them.
    bool saveIndex();
    // The last save, import or delete that failed, said for the user (the console has its own
    // line); none once a later save or import succeeds, or dismissProblem() was called.
    const std::optional<std::string>& problem() const { return problem_; }
    void dismissProblem() { problem_.reset(); }

    // ---- [SECTION] Publishing (main thread) ----
    // Stages the take's WAV on the publish queue, then records its entry on the main queue.
    void publish(const TavrelTake& take);
    // Re-publishes every take and withdraws this app from its entries whose take is gone (not
    // after an index that failed to load: those takes may still exist).
    void reconcileSuite();
    // Returns once every staging job submitted so far has run; their entries are then waiting
    // on the main queue. Any thread but the publish queue.
    void waitForStaging() {
        publishQueue_.sync([] {});
    }

private:
    void changed() { ++revision_; }
    void loadIndex();
    void sweepTemporaries();
    void recoverUnlistedTakes();
    void keepIndexAside(const std::string& why);
    void storeCurrentID();
    const TavrelTake* find(const family::UUID& id) const;
    TavrelTake* find(const family::UUID& id);

    // How often each take was deleted: a staging job for a take deleted since it was queued
    // finds its WAV gone, and stages nothing and says nothing. Main thread and publish queue.
    struct Deletions {
        std::mutex lock;
        std::map<family::UUID, std::uint64_t> count;
        std::uint64_t of(const family::UUID& id) {
            std::lock_guard hold(lock);
            const auto found = count.find(id);
            return found == count.end() ? 0 : found->second;
        }
        void add(const family::UUID& id) {
            std::lock_guard hold(lock);
            ++count[id];
        }
    };

    // publish queue
    void stageAndUpsert(const TavrelTake& take, const std::filesystem::path& source, std::uint64_t deletions,
                        dispatch::WeakToken token);
    // main thread
    void upsertSuiteEntry(const family::UUID& id, const std::string& stagedName);

    defaults::Settings& settings_;
    QuorVaneShared& registry_;
    dispatch::DispatchQueue& main_;
    const std::filesystem::path dir_;
    std::unique_ptr<family::FileLock> folderLock_;
    bool readOnly_ = false;
    bool indexWritable_ = true;     // false when a bad index could not be kept aside
    bool indexLoadFailed_ = false;  // this run's takes may be missing some on disk
    std::vector<TavrelTake> takes_;
    std::optional<family::UUID> currentID_;
    std::uint64_t revision_ = 0;
    std::string indexError_;  // why the last saveIndex() wrote nothing
    std::optional<std::string> problem_;
    const std::shared_ptr<Deletions> deletions_ = std::make_shared<Deletions>();
    // Jobs run in order; they see the library only through the queue's own copies and liveness_.
    dispatch::SerialQueue publishQueue_{"app.quorvane.tavrel.publish"};
    dispatch::Liveness liveness_;  // last: ends first
};

}  // namespace tavrel
