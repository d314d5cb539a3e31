#pragma once
// The take library: one WAV per take and "index.json" in Documents/Library, the current project
// under keys::kCurrentProjectID, and the publishing of every take to the family registry.
// [SECTION] Takes and the current project (TavrelLibrary.cpp)
// [SECTION] Take files (LibraryTakeFiles.cpp)
// [SECTION] Publishing (LibraryPublishing.cpp)
//
// Data safety: the index is replaced atomically; one that does not decode is kept aside as
// "index.json.corrupt-<UTC time>" and never overwritten; a take's files are always "<ID>.wav",
// whatever the index says; one process at a time writes the folder (flock on "Library/.lock"),
// a second gets a read-only library, as does a folder on a read-only file system (readOnlyCause()
// tells them apart). The second tries the lock again at each save; once the first lets go it
// takes the folder over as a first holder would, from the index the other left.
// A take cleared or deleted while its save was written is not brought back by
// it. At start-up the holder of the lock sweeps what killed
// writers left (temporary files beside the index and the WAVs), lists every "<ID>.wav" no row
// names as a recovered take (nothing recorded is deleted), and has the registry drop the staged
// copies of its takes that no entry names.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/engine/TapeLease.h"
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
    // Another Tavrel holds the folder, or it cannot be written (a read-only file system): nothing
    // here writes. readOnlyCause() says which, for the user. A folder another Tavrel held becomes
    // writable at the first save after it let go.
    bool readOnly() const { return readOnly_; }
    const std::string& readOnlyCause() const { return readOnlyCause_; }
    // Goes up at every change of takes() or currentID(), so a view can tell when to redraw.
    std::uint64_t revision() const { return revision_; }
    // The take's WAV; always "<ID>.wav" in dir().
    std::filesystem::path wavURL(const family::UUID& id) const { return dir_ / (id.upperString() + ".wav"); }

    // Saves the engine's loop into the current project's take (an empty loop deletes it at once)
    // without the main thread touching the audio or waiting on the disk: once nothing records
    // onto the tape (a save asked for during an overdub, a held DROP or a record fade waits for
    // it to end), the engine leases the tape to the save queue, which reads the loop off it and
    // writes the WAV, its waveform and the index; the row, the problem and the publish land on the
    // main queue. Recording switched on while the save queue reads ends the lease, and the save
    // starts again once the tape is quiet. `done` runs on the main thread with true only when the
    // WAV and the index were both written (an empty loop: when its take is gone), so an autosave
    // retries a failure; a read-only library fails at once (one another Tavrel held first tries
    // its lock again on the save queue), and problem() names why.
    // A later save of the take takes over one still waiting or queued, and its `done` too.
    using SaveDone = std::function<void(bool saved)>;
    void saveCurrent(AudioEngine& engine, SaveDone done = {});
    // A save is waiting for a quiet tape or for the folder's lock, or its WAV or index is being
    // written. main thread.
    bool saving() const { return !waiting_.empty() || !inFlight_.empty() || !lockWaiting_.empty(); }
    // A save waits for the tape to go quiet (a recording or its fade); none is being written yet.
    bool waitingForTape() const { return !waiting_.empty(); }
    // Quitting, and tests: finishes every save now, waiting at most `seconds` for the recording
    // to end (stop the audio first to be sure) and then for the save queue. The engine of each
    // save must still exist. Returns whether every save ended saved. main thread.
    bool finishSaves(double seconds = 1.0);
    // saveCurrent, then finishSaves: whether this save was written. Tests and tools only.
    bool saveCurrentNow(AudioEngine& engine);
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
    // Why the last save of a loop failed, as problem() said it; none once one succeeds. Unlike
    // problem(), dismissing it on the face does not forget it: quitting says it again.
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }

    // ---- [SECTION] Take files (LibraryTakeFiles.cpp, main thread) ----
    // The first take with `id`, and the current project's; none when there is no such row.
    const TavrelTake* takeWithID(const family::UUID& id) const { return find(id); }
    const TavrelTake* currentTake() const { return currentID_ ? find(*currentID_) : nullptr; }
    // What the last look at a take's WAV found: unknown until one has.
    enum class TakeFile { unknown, ok, missing, unreadable, empty };
    TakeFile takeFile(const family::UUID& id) const;
    // Looks at every take's WAV on the publish queue (a header read each); what it finds lands
    // on the main queue and goes up in revision().
    void checkTakeFiles();
    // What a load of the take's WAV found.
    void noteTakeFile(const family::UUID& id, TakeFile state);
    // The take's WAV holds other than its row says (it lost its end on disk): the row follows
    // the file, is written and published. Nothing when the library is read-only.
    void correctTake(const family::UUID& id, double durationSec, double sampleRate, std::vector<float> waveform);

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
    // Quitting: waits for every staging job submitted so far and records their entries now, so
    // a take saved as the app goes keeps its entry and its staged copy. main thread.
    void finishPublishing();

private:
    void changed() { ++revision_; }
    // What the folder holds, as its holder (who may sweep, keep a bad index aside and list
    // unlisted audio) or a read-only reader finds it. Any thread: these read only dir_.
    struct FolderRead {
        std::vector<TavrelTake> takes;  // newest first
        bool loadFailed = false;        // the index did not load: some takes may be missing
        bool indexWritable = true;      // false when a bad index could not be kept aside
        bool recovered = false;         // rows were made for unlisted audio: the index is to be written
    };
    FolderRead readFolder(bool holder) const;
    void loadIndex(FolderRead& read, bool holder) const;
    void sweepTemporaries() const;
    void recoverUnlistedTakes(FolderRead& read) const;
    void keepIndexAside(FolderRead& read, bool holder, const std::string& why) const;
    void adoptFolder(FolderRead read);  // main thread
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

    // ---- Saving a loop ----
    // A save waiting for a quiet tape to lease; the front one goes first.
    struct Waiting {
        family::UUID id;
        AudioEngine* engine = nullptr;
        std::vector<SaveDone> done;
    };
    // A save whose loop the save queue reads off a leased tape and writes, until it lands.
    struct InFlight {
        family::UUID id;
        AudioEngine* engine = nullptr;
        std::shared_ptr<TapeLease> lease;  // its frames and rate are what the save writes
        bool cancelled = false;            // its take was cleared or deleted meanwhile
        std::vector<SaveDone> done;
    };
    // A try at the lock another Tavrel held, made on the save queue, and what the folder held
    // once it was taken.
    struct Takeover {
        std::unique_ptr<family::FileLock> lock;
        FolderRead read;
    };
    // What the save queue hands back; the main queue drains them in order.
    struct Landing {
        enum class Kind { wav, index, lock } kind = Kind::wav;
        std::uint64_t seq = 0;
        bool ok = false;
        bool superseded = false;
        bool abandoned = false;
        std::string why;
        std::vector<float> waveform;
        std::shared_ptr<Takeover> takeover;  // lock
    };
    // Shared with the save queue's jobs, which may outlive a library that is going.
    struct SaveShared {
        std::mutex lock;
        std::map<family::UUID, std::uint64_t> latest;  // the newest save queued per take
        std::deque<Landing> landings;
        std::mutex indexLock;            // one index write at a time, the newest list winning
        std::uint64_t indexWritten = 0;  // version of the list on disk; guarded by indexLock
    };
    void leaseWaiting(double waitSeconds);  // main queue: the front save, once its tape is quiet
    void scheduleLease(double seconds);
    void queueWrite(Waiting& copy, std::shared_ptr<TapeLease> lease);
    void landSaves();  // main thread: applies what the save queue finished
    void landWAV(Landing& landing);
    void landIndex(Landing& landing);
    // The steps of landWAV, main thread; each ends the save at `at` (erases it) but the last two.
    using InFlightAt = std::map<std::uint64_t, InFlight>::iterator;
    void passToHeir(InFlightAt at);                     // superseded or abandoned: a later save answers
    void dropCancelledSave(InFlightAt at, bool wrote);  // its take went: the file it wrote goes too
    void endUnsaved(InFlightAt at);                     // its callers hear it was not saved
    void recordSavedTake(const InFlight& flight, std::vector<float> waveform);
    bool queueIndexWrite(std::uint64_t seq, std::string* why);  // false: the list could not be encoded
    void finish(std::vector<SaveDone>& done, bool saved);
    // A save failed: the face and the quit say `problem`.
    void saveFailed(std::string problem);
    void cancelSaves(const family::UUID& id);  // the take's saves not landed yet end unsaved
    // A save in a library another Tavrel held: waits for a try at the lock on the save queue, and
    // then goes ahead in a folder taken over, or ends unsaved.
    void retryLock(AudioEngine& engine, SaveDone done);
    void landTakeover(Landing& landing);
    bool writeIndexBytes(const std::string& bytes, std::uint64_t version, std::string* why);
    // The take list as index.json holds it, newest first; none with `why` set when it does not encode.
    std::optional<std::string> encodedIndex(std::string* why) const;

    // Staged copies whose entries wait for the main thread, in the order they were staged.
    // Written by the publish queue, drained on the main thread.
    struct StagedEntries {
        std::mutex lock;
        std::vector<std::pair<family::UUID, std::string>> entries;
    };
    // publish queue
    void stageAndUpsert(const TavrelTake& take, const std::filesystem::path& source, std::uint64_t deletions,
                        dispatch::WeakToken token);
    // main thread: the entries of what was staged so far.
    void landStaged();
    void upsertSuiteEntry(const family::UUID& id, const std::string& stagedName);

    defaults::Settings& settings_;
    QuorVaneShared& registry_;
    dispatch::DispatchQueue& main_;
    const std::filesystem::path dir_;
    std::unique_ptr<family::FileLock> folderLock_;
    bool readOnly_ = false;
    std::string readOnlyCause_;     // why nothing here writes
    bool indexWritable_ = true;     // false when a bad index could not be kept aside
    bool indexLoadFailed_ = false;  // this run's takes may be missing some on disk
    std::vector<TavrelTake> takes_;
    std::optional<family::UUID> currentID_;
    std::uint64_t revision_ = 0;
    std::string indexError_;  // why the last saveIndex() wrote nothing
    std::optional<std::string> problem_;
    std::map<family::UUID, TakeFile> takeFiles_;  // what the last look at each WAV found
    std::optional<std::string> saveFailure_;
    // Read-only because another Tavrel held the lock: each save tries it again.
    bool heldElsewhere_ = false;
    // The current take as the index said when this library opened read-only: at a takeover, a
    // row the other Tavrel changed since is not written over.
    std::optional<TavrelTake> currentAtOpen_;
    const std::shared_ptr<Deletions> deletions_ = std::make_shared<Deletions>();
    const std::shared_ptr<StagedEntries> staged_ = std::make_shared<StagedEntries>();
    // Jobs run in order; they see the library only through the queue's own copies and liveness_.
    dispatch::SerialQueue publishQueue_{"app.quorvane.tavrel.publish"};
    // Saves: those waiting for a quiet tape, those the save queue holds, their order.
    std::deque<Waiting> waiting_;
    struct LockWaiter {
        AudioEngine* engine = nullptr;
        SaveDone done;
    };
    std::vector<LockWaiter> lockWaiting_;  // saves waiting for the try at the lock on the save queue
    std::map<std::uint64_t, InFlight> inFlight_;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t nextIndexVersion_ = 0;
    bool leaseScheduled_ = false;
    bool lastSaveOK_ = true;
    const std::shared_ptr<SaveShared> saves_ = std::make_shared<SaveShared>();
    dispatch::SerialQueue saveQueue_{"app.quorvane.tavrel.save"};
    dispatch::Liveness liveness_;  // last: ends first
};

}  // namespace tavrel
