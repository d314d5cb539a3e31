#include "Tavrel/library/TavrelLibrary.h"
#include "Tavrel/library/SettingsKeys.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/library/WaveformBins.h"
#include "platform/audio/AudioFile.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "TavrelLibrary";

void report(const std::string& message) { log::line(kTag, "⚠️ " + message); }

// Why the folder's lock could not be taken, for the user: the cause, not a guess.
std::string causeOf(int error, const std::string& detail) {
    switch (error) {
        case EWOULDBLOCK: return "another Tavrel holds the library";
        case EROFS: return "the library is on a read-only file system";
        case ENOSPC: return "no space left on the disk";
        case EACCES:
        case EPERM: return "the library folder may not be written (permission denied)";
        default: return "the library cannot be written (" + detail + ")";
    }
}

// How soon a save waiting for a recording to end looks again.
constexpr double kQuietRetrySeconds = 0.05;

}  // namespace

TavrelLibrary::TavrelLibrary(defaults::Settings& settings, QuorVaneShared& registry, dispatch::DispatchQueue& mainQueue)
    : settings_(settings), registry_(registry), main_(mainQueue), dir_(paths::documentsDirectory() / "Library") {
    std::error_code ignored;
    fs::create_directories(dir_, ignored);
    folderLock_ = std::make_unique<family::FileLock>(dir_ / ".lock", family::FileLock::Mode::tryOnce);
    if (!folderLock_->held()) {
        readOnly_ = true;
        readOnlyCause_ = causeOf(folderLock_->errorNumber(), folderLock_->error());
        heldElsewhere_ = folderLock_->errorNumber() == EWOULDBLOCK;
        report(dir_.string() + "/.lock: " + folderLock_->error() + " — this library is read-only");
    }
    if (!readOnly_) sweepTemporaries();
    adoptFolder(readFolder(!readOnly_));
    if (const auto stored = settings_.stringForKey(keys::kCurrentProjectID)) currentID_ = family::UUID::parse(*stored);
    if (heldElsewhere_ && currentID_)
        if (const TavrelTake* take = find(*currentID_)) currentAtOpen_ = *take;
}

TavrelLibrary::~TavrelLibrary() {
    // A save still reading the tape cannot finish now (its engine may be gone): its writer gives
    // up rather than wait. Quitting calls finishSaves() first.
    for (const Waiting& copy : waiting_)
        report("the loop of " + copy.id.upperString() + ".wav was not saved: the library closed before it was read");
    for (auto& [seq, flight] : inFlight_) flight.lease->close();
    // Entries waiting on the main queue must not find the library half gone; staging jobs still
    // queued run when publishQueue_ goes, and their entries are dropped.
    liveness_.end();
}

// [SECTION] Index

TavrelLibrary::FolderRead TavrelLibrary::readFolder(bool holder) const {
    FolderRead read;
    loadIndex(read, holder);
    if (holder) recoverUnlistedTakes(read);
    return read;
}

void TavrelLibrary::adoptFolder(FolderRead read) {
    takes_ = std::move(read.takes);
    indexLoadFailed_ = read.loadFailed;
    indexWritable_ = read.indexWritable;
    if (read.recovered) changed();
    if (readOnly_) return;
    std::set<family::UUID> ids;
    for (const TavrelTake& take : takes_) ids.insert(take.id);
    registry_.removeUnnamedAudio(ids);
}

void TavrelLibrary::loadIndex(FolderRead& into, bool holder) const {
    const fs::path file = dir_ / "index.json";
    const paths::FileRead read = paths::readFileBounded(file, kMaxIndexBytes);
    std::string why;
    switch (read.status) {
        case paths::ReadStatus::missing: return;
        case paths::ReadStatus::tooLarge: why = "is larger than " + std::to_string(kMaxIndexBytes) + " bytes"; break;
        case paths::ReadStatus::failed: why = "cannot be read: " + read.error.message(); break;
        case paths::ReadStatus::ok: {
            std::string error;
            if (auto decoded = decodeTakeIndex(read.bytes, kMaxIndexBytes, &error)) {
                sortNewestFirst(*decoded);
                into.takes = std::move(*decoded);
                return;
            }
            why = "does not decode (" + error + ")";
            break;
        }
    }
    into.loadFailed = true;
    keepIndexAside(into, holder, why);
}

void TavrelLibrary::sweepTemporaries() const {
    // Only this process writes the folder while it holds the lock: a temp here is a killed writer's.
    const int removed = paths::sweepStaleTemporariesIn(dir_, [](std::string_view name) {
        return name == "index.json" || QuorVaneShared::idOfStagedName(name).has_value();
    });
    if (removed > 0)
        log::line(kTag, "removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
                            " left by killed writers");
}

// A WAV is written before its row, and a deleted take's row goes before its WAV: a kill between
// the two, a failed index write or an index kept aside leaves audio no row names. It comes back
// as a take titled like a new one, dated by its file, oldest first.
void TavrelLibrary::recoverUnlistedTakes(FolderRead& read) const {
    std::vector<TavrelTake>& takes = read.takes;
    std::set<family::UUID> listed;
    for (const TavrelTake& take : takes) listed.insert(take.id);
    struct Unlisted {
        family::UUID id;
        std::time_t modified;
    };
    std::vector<Unlisted> unlisted;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_, error)) {
        const auto id = QuorVaneShared::idOfStagedName(entry.path().filename().string());
        struct stat info {};
        if (!id || listed.contains(*id) || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        unlisted.push_back({*id, info.st_mtim.tv_sec});
    }
    std::sort(unlisted.begin(), unlisted.end(),
              [](const Unlisted& a, const Unlisted& b) { return a.modified < b.modified; });
    bool recovered = false;
    for (const Unlisted& file : unlisted) {
        const std::string name = file.id.upperString() + ".wav";
        std::string why;
        const auto reader = audio::AudioFileReader::open(wavURL(file.id).string(), &why);
        const double rate = reader ? reader->sampleRate() : 0;
        const double duration = reader ? static_cast<double>(reader->frames()) / rate : 0;
        if (!reader || !std::isfinite(rate) || rate <= 0 || !std::isfinite(duration)) {
            report(name + " is in no row and is not audio we can list (" + (why.empty() ? "no sample rate" : why) +
                   ") — left as it is");
            continue;
        }
        // A time the clock cannot hold (past 2262) or the index could not read back (before the
        // year 1000) would make every row unreadable: such a file is dated now.
        constexpr std::time_t kYear1000 = -30'610'224'000, kYear2250 = 8'835'955'200;
        family::Date created = family::nowWholeSeconds();
        if (file.modified >= kYear1000 && file.modified <= kYear2250)
            if (const family::Date stamped = std::chrono::system_clock::from_time_t(file.modified);
                family::parseISO8601(family::iso8601(stamped)) == stamped)
                created = stamped;
        TavrelTake take{.id = file.id,
                        .title = "Take " + std::to_string(takes.size() + 1),  // as defaultTitle() counts
                        .createdAt = created,
                        .durationSec = duration,
                        .sampleRate = rate,
                        .waveform = waveformBins(*reader, kWaveformBins),
                        .wavName = name};
        log::line(kTag, "recovered " + name + ", which no row named, as \"" + take.title + "\"");
        takes.push_back(std::move(take));
        recovered = true;
    }
    if (!recovered) return;
    sortNewestFirst(takes);
    read.recovered = true;
    // Written here, by the holder, so the rows do not depend on this run writing anything else.
    if (!read.indexWritable) return;
    std::string why;
    if (const auto bytes = encodeTakeIndex(takes, &why)) {
        if (const std::error_code written = paths::writeFileAtomically(dir_ / "index.json", *bytes))
            report("saveIndex: " + written.message());
    } else {
        report("saveIndex: " + why);
    }
}

void TavrelLibrary::keepIndexAside(FolderRead& read, bool holder, const std::string& why) const {
    const fs::path file = dir_ / "index.json";
    if (!holder) {
        report("index.json " + why + " — starting empty");
        return;
    }
    const fs::path aside = paths::corruptAsideName(file);
    std::error_code error;
    fs::rename(file, aside, error);
    if (error) {
        // It cannot move, so it must not be overwritten either.
        read.indexWritable = false;
        report("index.json " + why + " and cannot be kept aside (" + error.message() + ") — the index is not written");
        return;
    }
    report("index.json " + why + " — kept as " + aside.filename().string() + ", starting empty");
}

std::optional<std::string> TavrelLibrary::encodedIndex(std::string* why) const {
    std::vector<TavrelTake> sorted = takes_;
    sortNewestFirst(sorted);
    return encodeTakeIndex(sorted, why);
}

bool TavrelLibrary::saveIndex() {
    if (readOnly_ || !indexWritable_) {
        indexError_ = readOnly_ ? readOnlyCause_ : "the take list on disk could not be kept aside";
        return false;
    }
    std::string error;
    const auto bytes = encodedIndex(&error);
    if (!bytes) {
        report("saveIndex: " + error);
        indexError_ = error;
        return false;
    }
    if (!writeIndexBytes(*bytes, ++nextIndexVersion_, &error)) {
        indexError_ = error;
        return false;
    }
    return true;
}

// Any thread. Index writes come from the main thread and the save queue; each carries the version
// of the list it encodes, and an older list never replaces a newer one already on disk (the newer
// one holds every row the older did, as both come from the main thread's list).
bool TavrelLibrary::writeIndexBytes(const std::string& bytes, std::uint64_t version, std::string* why) {
    std::lock_guard hold(saves_->indexLock);
    if (saves_->indexWritten > version) return true;
    if (const std::error_code written = paths::writeFileAtomically(dir_ / "index.json", bytes)) {
        report("saveIndex: " + written.message());
        *why = written.message();
        return false;
    }
    saves_->indexWritten = version;
    return true;
}

// [SECTION] Takes and the current project

const TavrelTake* TavrelLibrary::find(const family::UUID& id) const {
    auto take = std::find_if(takes_.begin(), takes_.end(), [&](const TavrelTake& t) { return t.id == id; });
    return take == takes_.end() ? nullptr : &*take;
}

TavrelTake* TavrelLibrary::find(const family::UUID& id) {
    return const_cast<TavrelTake*>(static_cast<const TavrelLibrary*>(this)->find(id));
}

void TavrelLibrary::storeCurrentID() {
    changed();
    if (!readOnly_ && currentID_) settings_.set(keys::kCurrentProjectID, currentID_->upperString());
}

// [SECTION] Saving the loop
//
// A save goes through these steps, each on its own thread:
//   saveCurrent (main)      the project id, an empty loop's delete, or a Waiting at the back of waiting_
//   leaseWaiting (main queue)   once the tape is quiet, a lease on it (AudioEngine::leaseQuietTape)
//   write job (save queue)  the WAV, read off the leased tape a block at a time, and the
//                           waveform: a Landing
//   landSaves (main queue)  the row, then the index bytes to the save queue: a Landing
//   landSaves (main queue)  the problem, the publish and each caller's done
// The main thread never reads or writes the loop's audio and never waits on the disk. A save
// asked for while a recording (or DROP, or an armed toggle, or a record fade) may write the tape
// waits for it to end, then reads the loop whole: it never mixes two states of a lap. Recording
// switched on while the save queue reads closes the lease first; that save starts again once the
// tape is quiet.

void TavrelLibrary::saveCurrent(AudioEngine& engine, SaveDone done) {
    if (readOnly_ && heldElsewhere_) return retryLock(engine, std::move(done));
    if (readOnly_) {
        saveFailed("Loop not saved \u2014 " + readOnlyCause_);
        if (done) done(false);
        return;
    }
    const family::UUID id = currentID_ ? *currentID_ : family::UUID::random();
    currentID_ = id;
    storeCurrentID();

    if (engine.loopFrames() < 1) {
        cancelSaves(id);
        bool gone = true;
        if (const TavrelTake* take = find(id)) gone = deleteTake(TavrelTake(*take));
        if (gone) {
            problem_.reset();
            saveFailure_.reset();
        }
        lastSaveOK_ = gone;
        if (done) done(gone);
        return;
    }
    // A save of the same take still waiting gives way to this one, with its callers.
    std::vector<SaveDone> callers;
    if (!waiting_.empty() && waiting_.back().id == id && waiting_.back().engine == &engine) {
        callers = std::move(waiting_.back().done);
        waiting_.pop_back();
    }
    if (done) callers.push_back(std::move(done));
    Waiting copy;
    copy.id = id;
    copy.engine = &engine;
    copy.done = std::move(callers);
    waiting_.push_back(std::move(copy));
    scheduleLease(0);
}

void TavrelLibrary::scheduleLease(double seconds) {
    if (leaseScheduled_ || waiting_.empty()) return;
    leaseScheduled_ = true;
    auto job = liveness_.token().wrap([this] {
        leaseScheduled_ = false;
        leaseWaiting(0);
    });
    if (seconds > 0)
        main_.asyncAfter(seconds, std::move(job));
    else
        main_.async(std::move(job));
}

void TavrelLibrary::leaseWaiting(double waitSeconds) {
    while (!waiting_.empty()) {
        Waiting& copy = waiting_.front();
        if (copy.engine->loopFrames() < 1) {
            // Cleared while it waited: there is nothing of this loop left to keep.
            std::vector<SaveDone> done = std::move(copy.done);
            waiting_.pop_front();
            lastSaveOK_ = false;
            finish(done, false);
            continue;
        }
        std::shared_ptr<TapeLease> lease = copy.engine->leaseQuietTape(waitSeconds);
        if (!lease) {
            scheduleLease(kQuietRetrySeconds);  // recording, or its fade: look again shortly
            return;
        }
        queueWrite(copy, std::move(lease));
        waiting_.pop_front();
    }
}

void TavrelLibrary::queueWrite(Waiting& copy, std::shared_ptr<TapeLease> lease) {
    const std::uint64_t seq = ++nextSeq_;
    InFlight& flight = inFlight_[seq];
    flight.id = copy.id;
    flight.engine = copy.engine;
    flight.lease = lease;
    flight.done = std::move(copy.done);
    {
        std::lock_guard hold(saves_->lock);
        saves_->latest[copy.id] = seq;
    }
    // The job sees only what it was given and the shared state; its main-queue part waits on the
    // library's token. The library outlives its own save queue's jobs.
    saveQueue_.async(
        [this, lease = std::move(lease), target = wavURL(copy.id), id = copy.id, seq, token = liveness_.token()] {
            Landing landing;
            landing.seq = seq;
            bool newer;
            {
                std::lock_guard hold(saves_->lock);
                newer = saves_->latest[id] != seq;
            }
            if (newer) {
                landing.superseded = true;  // a later save of this take is queued behind
            } else if (writeLeasedWAV(*lease, target, &landing.why, &landing.abandoned)) {
                if (auto peaks = lease->peaks(kWaveformBins)) {
                    landing.ok = true;
                    landing.waveform = std::move(*peaks);
                } else {
                    // Recorded on right after the WAV: the waveform is read again with the loop.
                    landing.abandoned = true;
                }
            }
            {
                std::lock_guard hold(saves_->lock);
                saves_->landings.push_back(std::move(landing));
            }
            main_.async(token.wrap([this] { landSaves(); }));
        });
}

void TavrelLibrary::landSaves() {
    for (;;) {
        Landing landing;
        {
            std::lock_guard hold(saves_->lock);
            if (saves_->landings.empty()) return;
            landing = std::move(saves_->landings.front());
            saves_->landings.pop_front();
        }
        if (landing.kind == Landing::Kind::wav)
            landWAV(landing);
        else if (landing.kind == Landing::Kind::index)
            landIndex(landing);
        else
            landTakeover(landing);
    }
}

void TavrelLibrary::landWAV(Landing& landing) {
    const auto found = inFlight_.find(landing.seq);
    if (found == inFlight_.end()) return;
    InFlight& flight = found->second;
    if (!flight.cancelled && (landing.superseded || landing.abandoned)) return passToHeir(found);
    if (flight.cancelled) return dropCancelledSave(found, landing.ok);
    if (!landing.ok) {
        saveFailed("Loop not saved \u2014 " + landing.why);
        return endUnsaved(found);
    }
    recordSavedTake(flight, std::move(landing.waveform));
    changed();
    std::string why;
    if (!queueIndexWrite(landing.seq, &why)) {
        if (!indexWritable_) why = "the take list on disk could not be kept aside";
        report("saveIndex: " + why);
        saveFailed("Loop not saved \u2014 the take list could not be written: " + why);
        endUnsaved(found);
    }
}

void TavrelLibrary::passToHeir(InFlightAt at) {
    // Its callers wait on the save that takes over: a newer one of the take, or this loop read
    // again once the tape is quiet.
    const InFlight& flight = at->second;
    std::vector<SaveDone>* heir = nullptr;
    for (auto& [seq, other] : inFlight_)
        if (seq > at->first && other.id == flight.id) heir = &other.done;
    if (!heir)
        for (Waiting& copy : waiting_)
            if (copy.id == flight.id) heir = &copy.done;
    if (!heir) {
        Waiting again;
        again.id = flight.id;
        again.engine = flight.engine;
        waiting_.push_back(std::move(again));
        heir = &waiting_.back().done;
        scheduleLease(kQuietRetrySeconds);
    }
    for (SaveDone& d : at->second.done) heir->push_back(std::move(d));
    inFlight_.erase(at);
}

void TavrelLibrary::dropCancelledSave(InFlightAt at, bool wrote) {
    // Cleared or deleted while it was written: the file it wrote must not bring it back. A later
    // save of the take, still to write that file, is left to replace it.
    const std::uint64_t seq = at->first;
    const family::UUID id = at->second.id;
    const bool later =
        std::any_of(inFlight_.begin(), inFlight_.end(),
                    [&](const auto& other) { return other.first > seq && other.second.id == id; }) ||
        std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& copy) { return copy.id == id; });
    if (wrote && !later) {
        std::error_code ignored;
        fs::remove(wavURL(id), ignored);
    }
    endUnsaved(at);
}

void TavrelLibrary::endUnsaved(InFlightAt at) {
    std::vector<SaveDone> done = std::move(at->second.done);
    inFlight_.erase(at);
    finish(done, false);
}

void TavrelLibrary::recordSavedTake(const InFlight& flight, std::vector<float> waveform) {
    // The length of what was written: the render may have changed loopFrames since.
    const TapeLease& lease = *flight.lease;
    const double duration = static_cast<double>(lease.frames) / lease.sampleRate;
    takeFiles_[flight.id] = TakeFile::ok;
    if (TavrelTake* take = find(flight.id)) {
        take->durationSec = duration;
        take->sampleRate = lease.sampleRate;
        take->waveform = std::move(waveform);
        return;
    }
    TavrelTake created{.id = flight.id,
                       .title = defaultTitle(),
                       .createdAt = family::nowWholeSeconds(),
                       .durationSec = duration,
                       .sampleRate = lease.sampleRate,
                       .waveform = std::move(waveform),
                       .wavName = flight.id.upperString() + ".wav"};
    takes_.insert(takes_.begin(), std::move(created));
}

bool TavrelLibrary::queueIndexWrite(std::uint64_t seq, std::string* why) {
    const auto bytes = indexWritable_ ? encodedIndex(why) : std::nullopt;
    if (!bytes) return false;
    // The library outlives the jobs on its own save queue; its main-queue part waits on the token.
    saveQueue_.async([this, bytes = *bytes, version = ++nextIndexVersion_, seq, token = liveness_.token()] {
        Landing written;
        written.kind = Landing::Kind::index;
        written.seq = seq;
        written.ok = writeIndexBytes(bytes, version, &written.why);
        {
            std::lock_guard hold(saves_->lock);
            saves_->landings.push_back(std::move(written));
        }
        main_.async(token.wrap([this] { landSaves(); }));
    });
    return true;
}

void TavrelLibrary::landIndex(Landing& landing) {
    const auto found = inFlight_.find(landing.seq);
    if (found == inFlight_.end()) return;
    std::vector<SaveDone> done = std::move(found->second.done);
    const family::UUID id = found->second.id;
    inFlight_.erase(found);
    if (!landing.ok) {
        saveFailed("Loop not saved \u2014 the take list could not be written: " + landing.why);
        finish(done, false);
        return;
    }
    problem_.reset();
    saveFailure_.reset();
    lastSaveOK_ = true;
    if (const TavrelTake* take = find(id)) publish(*take);
    finish(done, true);
}

void TavrelLibrary::cancelSaves(const family::UUID& id) {
    std::vector<SaveDone> done;
    for (auto copy = waiting_.begin(); copy != waiting_.end();) {
        if (copy->id != id) {
            ++copy;
            continue;
        }
        for (SaveDone& d : copy->done) done.push_back(std::move(d));
        copy = waiting_.erase(copy);
    }
    for (auto& [seq, flight] : inFlight_)
        if (flight.id == id) flight.cancelled = true;
    {
        std::lock_guard hold(saves_->lock);
        saves_->latest[id] = ++nextSeq_;  // a write not begun yet is skipped
    }
    finish(done, false);
}

void TavrelLibrary::saveFailed(std::string problem) {
    problem_ = problem;
    saveFailure_ = std::move(problem);
    lastSaveOK_ = false;
}

// [SECTION] Taking over a folder another Tavrel held
//
// Its lock is tried again on the save queue, so the main thread neither opens the lock file nor
// reads the index. Once held, the folder is read as a first holder reads it at start (what killed
// writers left is swept, unlisted audio listed), so every take the other copy saved stays listed.

void TavrelLibrary::retryLock(AudioEngine& engine, SaveDone done) {
    lockWaiting_.push_back({&engine, std::move(done)});
    if (lockWaiting_.size() > 1) return;  // a try is on its way; this save waits for it too
    // The library outlives the jobs on its own save queue; its main-queue part waits on the token.
    saveQueue_.async([this, token = liveness_.token()] {
        auto takeover = std::make_shared<Takeover>();
        takeover->lock = std::make_unique<family::FileLock>(dir_ / ".lock", family::FileLock::Mode::tryOnce);
        if (takeover->lock->held()) {
            sweepTemporaries();
            takeover->read = readFolder(true);
        }
        Landing landing;
        landing.kind = Landing::Kind::lock;
        landing.takeover = std::move(takeover);
        {
            std::lock_guard hold(saves_->lock);
            saves_->landings.push_back(std::move(landing));
        }
        main_.async(token.wrap([this] { landSaves(); }));
    });
}

void TavrelLibrary::landTakeover(Landing& landing) {
    std::vector<LockWaiter> waiters = std::exchange(lockWaiting_, {});
    Takeover& takeover = *landing.takeover;
    if (!takeover.lock->held()) {
        readOnlyCause_ = causeOf(takeover.lock->errorNumber(), takeover.lock->error());
        saveFailed("Loop not saved \u2014 " + readOnlyCause_);
        for (LockWaiter& waiter : waiters)
            if (waiter.done) waiter.done(false);
        return;
    }
    folderLock_ = std::move(takeover.lock);
    readOnly_ = false;
    heldElsewhere_ = false;
    readOnlyCause_.clear();
    adoptFolder(std::move(takeover.read));
    changed();
    log::line(kTag, dir_.string() + "/.lock: the other Tavrel let go — this library is writable again (" +
                        std::to_string(takes_.size()) + (takes_.size() == 1 ? " take" : " takes") + " listed)");
    // This copy's loop must not be written over a take the other copy saved after this one
    // opened: then it goes to a project of its own.
    if (currentID_) {
        const TavrelTake* now = find(*currentID_);
        const bool untouched = now ? currentAtOpen_ == *now : !currentAtOpen_;
        if (!untouched) {
            log::line(kTag, "the current take " + currentID_->upperString() +
                                ".wav was saved by the other Tavrel meanwhile; this loop goes to a new project");
            startNewProject();
        }
    }
    currentAtOpen_.reset();
    for (LockWaiter& waiter : waiters) saveCurrent(*waiter.engine, std::move(waiter.done));
}

void TavrelLibrary::finish(std::vector<SaveDone>& done, bool saved) {
    for (SaveDone& d : done)
        if (d) d(saved);
    done.clear();
}

bool TavrelLibrary::finishSaves(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    lastSaveOK_ = true;
    while (saving()) {
        if (!waiting_.empty()) {
            leaseWaiting(0.05);
            if (waiting_.empty()) continue;
            if (std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // The recording never ended: this loop is not saved.
            report("the loop was still being recorded and is not saved");
            saveFailed("Loop not saved \u2014 it was still being recorded");
            std::vector<SaveDone> done = std::move(waiting_.front().done);
            waiting_.pop_front();
            finish(done, false);
            continue;
        }
        saveQueue_.sync([] {});
        landSaves();
    }
    return lastSaveOK_;
}

bool TavrelLibrary::saveCurrentNow(AudioEngine& engine) {
    std::optional<bool> outcome;
    saveCurrent(engine, [&outcome](bool saved) { outcome = saved; });
    finishSaves();
    return outcome.value_or(false);
}

void TavrelLibrary::deleteCurrent() {
    if (!currentID_) return;
    // A save of the loop being cleared, still waiting or writing, must not bring the take back.
    cancelSaves(*currentID_);
    if (const TavrelTake* take = find(*currentID_)) deleteTake(TavrelTake(*take));
}

std::optional<fs::path> TavrelLibrary::currentWAVURL() const {
    if (!currentID_ || !find(*currentID_)) return std::nullopt;
    const fs::path file = wavURL(*currentID_);
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    return file;
}

void TavrelLibrary::startNewProject() {
    currentID_ = family::UUID::random();
    storeCurrentID();
}

std::string TavrelLibrary::currentTitle() const {
    if (!currentID_) return {};
    const TavrelTake* take = find(*currentID_);
    return take ? take->title : std::string();
}

void TavrelLibrary::renameCurrent(std::string_view text) {
    const std::string trimmed = family::trimHorizontalSpace(family::validUTF8(text));
    if (trimmed.empty() || !currentID_) return;
    const TavrelTake* take = find(*currentID_);
    if (!take || family::canonicallyEqual(trimmed, take->title)) return;
    rename(*take, trimmed);
}

void TavrelLibrary::rename(const TavrelTake& target, std::string_view title) {
    if (readOnly_) return;
    TavrelTake* take = find(target.id);
    if (!take) return;
    take->title = family::validUTF8(title);
    changed();
    if (!saveIndex()) problem_ = "Title not saved \u2014 the take list could not be written: " + indexError_;
    publish(*take);
}

bool TavrelLibrary::deleteTake(const TavrelTake& target) {
    if (readOnly_) {
        problem_ = "Take not deleted \u2014 " + readOnlyCause_;
        return false;
    }
    const family::UUID id = target.id;  // `target` may be one of takes_
    std::vector<TavrelTake> before = takes_;
    std::erase_if(takes_, [&](const TavrelTake& t) { return t.id == id; });
    changed();
    if (!saveIndex()) {
        // The index still lists it and its file stays: so does its row.
        takes_ = std::move(before);
        problem_ = "Take not deleted \u2014 the take list could not be written: " + indexError_;
        return false;
    }
    // The file goes only once the index no longer lists it. Named by the id: a name read from
    // the index never becomes a path.
    deletions_->add(id);
    cancelSaves(id);
    std::error_code ignored;
    fs::remove(wavURL(id), ignored);
    registry_.releaseEntry(id, kAppID);
    return true;
}

std::optional<TavrelTake> TavrelLibrary::importWAV(const fs::path& picked) {
    if (readOnly_) return std::nullopt;
    const family::UUID id = family::UUID::random();
    const fs::path destination = wavURL(id);
    const std::string shown = family::validUTF8(picked.filename().string());
    const family::CopyResult copied =
        family::copyFileAtomically(picked, destination, kMaxImportBytes, /*keepModified=*/false);
    if (!copied) {
        log::line(kTag, "\u26a0\ufe0f TavrelLibrary.importWAV: " + copied.error);
        problem_ = "Not imported \u2014 " + shown + ": " + copied.error;
        return std::nullopt;
    }
    auto refuse = [&](const std::string& why) -> std::optional<TavrelTake> {
        std::error_code ignored;
        fs::remove(destination, ignored);
        problem_ = "Not imported \u2014 " + shown + ": " + why;
        return std::nullopt;
    };
    std::string unread;  // a picked file that is not audio is no console matter
    const auto file = audio::AudioFileReader::open(destination.string(), &unread);
    if (!file) return refuse("not an audio file");
    const double rate = file->sampleRate();
    const double duration = static_cast<double>(file->frames()) / rate;
    // Not finite, they could not be written to the index, and the whole index would fail to read.
    if (!std::isfinite(rate) || rate <= 0 || !std::isfinite(duration)) {
        report("importWAV: " + picked.string() + ": no usable sample rate");
        return refuse("no usable sample rate");
    }

    TavrelTake take{.id = id,
                    .title = family::validUTF8(picked.stem().string()),
                    .createdAt = family::nowWholeSeconds(),
                    .durationSec = duration,
                    .sampleRate = rate,
                    .waveform = waveformBins(*file, kWaveformBins),
                    .wavName = id.upperString() + ".wav"};
    takes_.insert(takes_.begin(), take);
    changed();
    if (!saveIndex()) {
        // Not in the index on disk, so not in the list either.
        takes_.erase(takes_.begin());
        changed();
        return refuse("the take list could not be written: " + indexError_);
    }
    problem_.reset();
    publish(take);
    return take;
}

std::string TavrelLibrary::defaultTitle() const { return "Take " + std::to_string(takes_.size() + 1); }

}  // namespace tavrel
