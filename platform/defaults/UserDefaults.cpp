#include "platform/defaults/UserDefaults.h"

#include "platform/defaults/DefaultsCoercion.h"
#include "platform/defaults/DefaultsFile.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace tavrel::defaults {

namespace fs = std::filesystem;

namespace {

void report(const std::string& line) { log::line("Defaults", line); }

// flock on "<file>.lock" (never on the data file, which rename replaces): serialises the
// read-merge-write of every process using the store. Makes the file's folder first.
class FileLock {
public:
    explicit FileLock(const fs::path& file) {
        std::error_code ignored;
        fs::create_directories(file.parent_path(), ignored);
        const fs::path lockPath = file.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return;
        }
        int status = 0;
        while ((status = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {}
        if (status != 0) error_ = std::strerror(errno);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Unlocked, a read-merge-write could drop what another process wrote meanwhile.
    bool held() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

std::mutex registryMutex;
std::map<fs::path, std::shared_ptr<UserDefaults>> registry;  // guarded by registryMutex

std::shared_ptr<UserDefaults> storeFor(const fs::path& file) {
    std::lock_guard lock(registryMutex);
    auto& store = registry[file];
    if (!store) store = std::make_shared<UserDefaults>(file);
    return store;
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { gate_->store = this; }

UserDefaults::~UserDefaults() {
    {
        // A deferred write already running finishes first; one not yet run finds the gate shut.
        std::lock_guard lock(gate_->mutex);
        gate_->store = nullptr;
    }
    writePending();
}

UserDefaults& UserDefaults::standard() {
    // Looked up each time so a test's paths root reaches it; instances are never freed, so
    // references stay valid.
    return *storeFor(paths::preferencesDirectory() / "defaults.json");
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (!paths::isSingleComponent(name) || name == paths::kAppID) return nullptr;
    const std::string fileName = std::string(name) + ".json";
    if (name.starts_with("group.")) {
        const auto container = paths::appGroupContainer(name);
        if (!container) return nullptr;
        return storeFor(*container / "Preferences" / fileName);
    }
    return storeFor(paths::preferencesDirectory() / "suites" / fileName);
}

// [SECTION] Reads

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (const DefaultsValue* value = lookupLocked(key)) return *value;
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToBool(lookupLocked(key));
}

std::int64_t UserDefaults::integerForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToInteger(lookupLocked(key));
}

double UserDefaults::doubleForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToDouble(lookupLocked(key));
}

float UserDefaults::floatForKey(const std::string& key) { return static_cast<float>(doubleForKey(key)); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToString(lookupLocked(key));
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToData(lookupLocked(key));
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToStringArray(lookupLocked(key));
}

std::optional<DefaultsArray> UserDefaults::arrayForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToArray(lookupLocked(key));
}

std::optional<DefaultsDictionary> UserDefaults::dictionaryForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    return coerceToDictionary(lookupLocked(key));
}

DefaultsDictionary UserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return cache_;
}

const DefaultsValue* UserDefaults::lookupLocked(const std::string& key) {
    refreshLocked();
    const auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : &it->second;
}

// [SECTION] Writes

void UserDefaults::setObject(const std::string& key, std::optional<DefaultsValue> value) {
    if (value && !value->isStorable()) {
        report("refusing a value with NaN or infinity for \"" + key + "\" in " + file_.string());
        return;
    }
    // Left pending, text the encoder cannot write would make every later write of the store fail.
    if (!isValidUTF8(key) || (value && !value->hasOnlyUTF8Text())) {
        report("refusing text that is not UTF-8 under \"" + key + "\" in " + file_.string());
        return;
    }
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        refreshLocked();
        pending_.insert_or_assign(key, std::move(value));
        rebuildCacheLocked(cache_);
        if (!scheduler_) {
            writeLocked();
            return;
        }
        schedule = !std::exchange(writeScheduled_, true);
    }
    // Outside the lock: the scheduler is the app's and may take locks of its own.
    if (schedule)
        scheduler_([gate = gate_] {
            std::lock_guard lock(gate->mutex);
            if (gate->store) gate->store->writePending();
        });
}

void UserDefaults::deferWrites(WriteScheduler schedule) {
    std::lock_guard lock(mutex_);
    scheduler_ = std::move(schedule);
}

bool UserDefaults::update(const std::string& key, const Change& change) {
    std::lock_guard lock(mutex_);
    FileLock fileLock(file_);
    if (!fileLock.held()) {
        report("not updating \"" + key + "\" in " + file_.string() + ": cannot lock " + file_.string() +
               ".lock: " + fileLock.error());
        return false;
    }
    const auto onDisk = readFileLocked(true);
    if (!onDisk) {
        report("not updating \"" + key + "\" in " + file_.string() +
               ": the file on disk cannot be read, so writing would lose it");
        return false;
    }
    rebuildCacheLocked(*onDisk);
    loaded_ = true;
    std::optional<DefaultsValue> value;
    if (const auto it = cache_.find(key); it != cache_.end()) value = it->second;
    if (!change(value)) return false;
    if (value && !value->isStorable()) {
        report("refusing a value with NaN or infinity for \"" + key + "\" in " + file_.string());
        return false;
    }
    if (!isValidUTF8(key) || (value && !value->hasOnlyUTF8Text())) {
        report("refusing text that is not UTF-8 under \"" + key + "\" in " + file_.string());
        return false;
    }
    // Pending only until written: a failed write leaves it for the next write, like setObject.
    pending_.insert_or_assign(key, std::move(value));
    rebuildCacheLocked(*onDisk);
    return writeUnderFileLock();
}

bool UserDefaults::synchronize() {
    writePending();
    std::lock_guard lock(mutex_);
    refreshLocked();
    return pending_.empty();
}

// [SECTION] File

void UserDefaults::refreshLocked() {
    if (loaded_ && paths::stampOf(file_) == stamp_) return;
    if (const auto onDisk = readFileLocked(false)) rebuildCacheLocked(*onDisk);
    loaded_ = true;
}

void UserDefaults::rebuildCacheLocked(const DefaultsDictionary& onDisk) {
    DefaultsDictionary merged = onDisk;
    for (const auto& [key, value] : pending_) {
        if (value)
            merged.insert_or_assign(key, *value);
        else
            merged.erase(key);
    }
    cache_ = std::move(merged);
}

std::optional<DefaultsDictionary> UserDefaults::readFileLocked(bool locked) {
    const paths::FileRead read = paths::readFileBounded(file_, kMaxFileBytes);
    if (read.status == paths::ReadStatus::missing) {
        stamp_ = std::nullopt;
        return DefaultsDictionary{};
    }
    if (read.status == paths::ReadStatus::failed) {
        // Remember the stamp so an unreadable file is reported once, not on every read.
        stamp_ = paths::stampOf(file_);
        report("cannot read " + file_.string() + ": " + read.error.message());
        return std::nullopt;
    }
    DecodedDefaults decoded;
    if (read.status == paths::ReadStatus::ok)
        decoded = decodeDefaults(read.bytes);
    else
        decoded.problem = "larger than 16 MiB";
    if (decoded.complete) {
        stamp_ = read.stamp;
        return std::move(decoded.values);
    }
    // Undecodable: only act under the lock, where no cooperating writer can be halfway.
    if (!locked) {
        FileLock lock(file_);
        if (!lock.held()) {
            stamp_ = read.stamp;
            report("cannot lock " + file_.string() + ".lock to keep aside undecodable " + file_.string() + ": " +
                   lock.error());
            return std::nullopt;
        }
        return readFileLocked(true);
    }
    const fs::path aside = paths::corruptAsideName(file_);
    if (::rename(file_.c_str(), aside.c_str()) != 0) {
        stamp_ = read.stamp;
        report("cannot keep aside undecodable " + file_.string() + " (" + decoded.problem +
               "): " + std::strerror(errno));
        return std::nullopt;
    }
    report(file_.string() + " could not be decoded (" + decoded.problem + "); kept it aside as " +
           aside.filename().string() + " and went on with the " + std::to_string(decoded.values.size()) +
           " entries that could be read");
    stamp_ = std::nullopt;
    if (!decoded.values.empty()) {
        if (const auto error = paths::writeFileAtomically(file_, encodeDefaults(decoded.values)))
            report("cannot write " + file_.string() + ": " + error.message());
        else
            stamp_ = paths::stampOf(file_);
    }
    return std::move(decoded.values);
}

void UserDefaults::writeLocked() {
    FileLock lock(file_);
    if (!lock.held()) {
        report("not writing " + file_.string() + ": cannot lock " + file_.string() + ".lock: " + lock.error());
        return;
    }
    writeUnderFileLock();
}

void UserDefaults::writePending() {
    std::unique_lock lock(mutex_);
    writeScheduled_ = false;  // a change from here on schedules the next write
    if (pending_.empty()) return;
    // Taken under mutex_, the order every writer of the store takes them in.
    std::optional<FileLock> fileLock(std::in_place, file_);
    if (!fileLock->held()) {
        report("not writing " + file_.string() + ": cannot lock " + file_.string() + ".lock: " + fileLock->error());
        return;
    }
    // Merge under the lock: other processes' keys on disk stay, only ours change.
    const auto onDisk = readFileLocked(true);
    if (!onDisk) {
        report("not writing " + file_.string() + ": the file on disk cannot be read, so writing would lose it");
        return;
    }
    const auto written = pending_;
    rebuildCacheLocked(*onDisk);
    const DefaultsDictionary merged = cache_;
    const std::string bytes = encodeDefaults(merged);
    lock.unlock();

    // The disk's part with the file lock only: readers and setters on other threads go on, and
    // their changes wait in pending_ for the next write.
    paths::sweepStaleTemporaries(file_);  // under the file lock no cooperating writer is halfway
    const std::error_code writeError = paths::writeFileAtomically(file_, bytes);
    const std::optional<paths::FileStamp> stamp = writeError ? std::nullopt : paths::stampOf(file_);
    fileLock.reset();  // before mutex_ again: never wait for mutex_ holding the file lock

    lock.lock();
    if (writeError) {
        report("cannot write " + file_.string() + ": " + writeError.message());
        return;  // still pending: the next write retries
    }
    fileWrites_.fetch_add(1, std::memory_order_relaxed);
    for (const auto& [key, value] : written)
        if (const auto it = pending_.find(key); it != pending_.end() && it->second == value) pending_.erase(it);
    // Another process writing since shows as a stamp that differs: the next read reloads.
    stamp_ = stamp;
    loaded_ = true;
    rebuildCacheLocked(merged);
}

bool UserDefaults::writeUnderFileLock() {
    // Merge under the lock: other processes' keys on disk stay, only ours change.
    const auto onDisk = readFileLocked(true);
    if (!onDisk) {
        report("not writing " + file_.string() + ": the file on disk cannot be read, so writing would lose it");
        return false;
    }
    rebuildCacheLocked(*onDisk);
    // Under the lock no cooperating writer is halfway, so a leftover temp is a killed writer's.
    paths::sweepStaleTemporaries(file_);
    if (const auto writeError = paths::writeFileAtomically(file_, encodeDefaults(cache_))) {
        report("cannot write " + file_.string() + ": " + writeError.message());
        return false;
    }
    pending_.clear();
    fileWrites_.fetch_add(1, std::memory_order_relaxed);
    stamp_ = paths::stampOf(file_);
    loaded_ = true;
    return true;
}

}  // namespace tavrel::defaults
