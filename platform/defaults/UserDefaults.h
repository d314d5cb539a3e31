#pragma once
// Defaults layer: the standard user-defaults store and named suites.
//   [x] one JSON file per store (DefaultsFile.h), typed values, absent keys told apart
//   [x] the platform's read coercions (DefaultsCoercion.h)
//   [x] writes stored at once: temp file + fsync + rename, under flock on "<file>.lock"; or,
//       after deferWrites(), one write per burst of changes, made by a job the app schedules
//       (its writer queue), holding the store's own lock only while it merges, never while
//       the disk works, so readers on the main thread do not wait for the disk
//   [x] per-key merge: a write re-reads the file under the lock and changes only the keys
//       this store set or removed, so processes writing different keys all keep theirs
//   [x] update(key, change): one key's read-modify-write under flock, for lists that several
//       processes edit
//   [x] reload when the file changed on disk (device, inode, size, modification time)
//   [x] a file that does not decode, or is larger than 16 MiB, is kept aside as
//       "<file>.corrupt-<UTC time>", reported on stdout, and the store goes on with the
//       entries that could be read
// Files: the standard store is preferencesDirectory()/"defaults.json"; the App Group's suite
// "group.app.quorvane.shared" is appGroupContainer()/"Preferences/group.app.quorvane.shared.json",
// so every app of the family shares it; any other suite is preferencesDirectory()/"suites/<name>.json".

#include "platform/defaults/DefaultsValue.h"
#include "platform/defaults/Settings.h"
#include "platform/paths/AtomicFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::defaults {

class UserDefaults final : public Settings {
public:
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    // A store on any file (tests: a file in a temp dir). The folder is made on first write.
    explicit UserDefaults(std::filesystem::path file);
    // Writes what is still pending; waits for a deferred write that is running.
    ~UserDefaults() override;

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The app's own store. Any thread. Only the app's composition root looks stores up; everything
    // else is handed a Settings.
    static UserDefaults& standard();
    // The suite of that name, or none when the name is not a single path component, is the
    // app's own id, or its folder cannot be made. One instance per file. Any thread.
    static std::shared_ptr<UserDefaults> suite(std::string_view name);

    const std::filesystem::path& file() const { return file_; }

    // Reads: any thread. Each one first reloads the file if another writer changed it.
    std::optional<DefaultsValue> object(const std::string& key) override;
    bool boolForKey(const std::string& key) override;
    std::int64_t integerForKey(const std::string& key) override;
    double doubleForKey(const std::string& key) override;
    float floatForKey(const std::string& key) override;
    std::optional<std::string> stringForKey(const std::string& key) override;
    std::optional<Data> dataForKey(const std::string& key) override;
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) override;
    std::optional<DefaultsArray> arrayForKey(const std::string& key) override;
    std::optional<DefaultsDictionary> dictionaryForKey(const std::string& key) override;
    DefaultsDictionary dictionaryRepresentation() override;
    std::string location() const override { return file_.string(); }

    // Writes (set and removeObject come from Settings): any thread. Stored in memory at once
    // and written to the file before returning; a write that fails is reported on stdout and
    // retried with the next write. A value that holds NaN or infinity, or text (key included)
    // that is not UTF-8, is refused (reported, nothing changes). None removes the key.
    void setObject(const std::string& key, std::optional<DefaultsValue> value) override;
    // Under flock on "<file>.lock": the file is read afresh, `change` runs, the result is written
    // before the lock is let go, so concurrent updates from other processes are never lost.
    bool update(const std::string& key, const Change& change) override;
    // Writes what is still pending and reloads; true when nothing is left unwritten.
    bool synchronize() override;
    void deferWrites(WriteScheduler schedule) override;
    // Files this store wrote (a write merges every change pending when it starts). Any thread.
    std::uint64_t fileWrites() const { return fileWrites_.load(std::memory_order_relaxed); }

private:
    // A deferred job reaches the store through this; the destructor closes it.
    struct WriteGate {
        std::mutex mutex;
        UserDefaults* store = nullptr;  // guarded by mutex; none once the store is going
    };
    // Writes the pending changes: merges under mutex_ and the file lock, then writes with only
    // the file lock held. Any thread.
    void writePending();
    const DefaultsValue* lookupLocked(const std::string& key);
    void refreshLocked();
    void writeLocked();
    // writeLocked()'s steps once "<file>.lock" is held; false when nothing was written.
    bool writeUnderFileLock();
    // Reads the file (under the lock when `locked`); a file that does not decode is kept
    // aside. Returns the entries on disk, or none when the file cannot be read at all.
    std::optional<DefaultsDictionary> readFileLocked(bool locked);
    void rebuildCacheLocked(const DefaultsDictionary& onDisk);

    const std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;                                          // all below guarded by mutex_
    std::optional<paths::FileStamp> stamp_;                        // of the file the cache came from
    DefaultsDictionary cache_;                                     // the file plus pending changes
    std::map<std::string, std::optional<DefaultsValue>> pending_;  // set or removed, not yet on disk
    WriteScheduler scheduler_;                                     // none: writes before setObject returns
    bool writeScheduled_ = false;                                  // a deferred job is on its way
    std::atomic<std::uint64_t> fileWrites_{0};
    const std::shared_ptr<WriteGate> gate_ = std::make_shared<WriteGate>();
};

}  // namespace tavrel::defaults
