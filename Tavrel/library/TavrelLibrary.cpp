#include "Tavrel/library/TavrelLibrary.h"
#include "Tavrel/library/SettingsKeys.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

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

}  // namespace

TavrelLibrary::TavrelLibrary(defaults::Settings& settings, QuorVaneShared& registry, dispatch::DispatchQueue& mainQueue)
    : settings_(settings), registry_(registry), main_(mainQueue), dir_(paths::documentsDirectory() / "Library") {
    std::error_code ignored;
    fs::create_directories(dir_, ignored);
    folderLock_ = std::make_unique<family::FileLock>(dir_ / ".lock", family::FileLock::Mode::tryOnce);
    if (!folderLock_->held()) {
        readOnly_ = true;
        report(dir_.string() + "/.lock: " + folderLock_->error() + " — this library is read-only");
    }
    if (!readOnly_) sweepTemporaries();
    loadIndex();
    if (!readOnly_) {
        recoverUnlistedTakes();
        std::set<family::UUID> ids;
        for (const TavrelTake& take : takes_) ids.insert(take.id);
        registry_.removeUnnamedAudio(ids);
    }
    if (const auto stored = settings_.stringForKey(keys::kCurrentProjectID)) currentID_ = family::UUID::parse(*stored);
}

TavrelLibrary::~TavrelLibrary() {
    // Entries waiting on the main queue must not find the library half gone; staging jobs still
    // queued run when publishQueue_ goes, and their entries are dropped.
    liveness_.end();
}

// [SECTION] Index

void TavrelLibrary::loadIndex() {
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
                takes_ = std::move(*decoded);
                return;
            }
            why = "does not decode (" + error + ")";
            break;
        }
    }
    indexLoadFailed_ = true;
    keepIndexAside(why);
}

void TavrelLibrary::sweepTemporaries() {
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
void TavrelLibrary::recoverUnlistedTakes() {
    std::set<family::UUID> listed;
    for (const TavrelTake& take : takes_) listed.insert(take.id);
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
                        .title = defaultTitle(),
                        .createdAt = created,
                        .durationSec = duration,
                        .sampleRate = rate,
                        .waveform = waveformBins(*reader, kWaveformBins),
                        .wavName = name};
        log::line(kTag, "recovered " + name + ", which no row named, as \"" + take.title + "\"");
        takes_.push_back(std::move(take));
        recovered = true;
    }
    if (!recovered) return;
    sortNewestFirst(takes_);
    changed();
    saveIndex();
}

void TavrelLibrary::keepIndexAside(const std::string& why) {
    const fs::path file = dir_ / "index.json";
    if (readOnly_) {
        report("index.json " + why + " — starting empty");
        return;
    }
    const fs::path aside = paths::corruptAsideName(file);
    std::error_code error;
    fs::rename(file, aside, error);
    if (error) {
        // It cannot move, so it must not be overwritten either.
        indexWritable_ = false;
        report("index.json " + why + " and cannot be kept aside (" + error.message() + ") — the index is not written");
        return;
    }
    report("index.json " + why + " — kept as " + aside.filename().string() + ", starting empty");
}

bool TavrelLibrary::saveIndex() {
    if (readOnly_ || !indexWritable_) {
        indexError_ = readOnly_ ? "another Tavrel holds the library" : "the take list on disk could not be kept aside";
        return false;
    }
    std::vector<TavrelTake> sorted = takes_;
    sortNewestFirst(sorted);
    std::string error;
    const auto bytes = encodeTakeIndex(sorted, &error);
    if (!bytes) {
        report("saveIndex: " + error);
        indexError_ = error;
        return false;
    }
    if (const std::error_code written = paths::writeFileAtomically(dir_ / "index.json", *bytes)) {
        report("saveIndex: " + written.message());
        indexError_ = written.message();
        return false;
    }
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

bool TavrelLibrary::saveCurrent(AudioEngine& engine) {
    if (readOnly_) {
        problem_ = "Loop not saved \u2014 another Tavrel holds the library";
        return false;
    }
    const family::UUID id = currentID_ ? *currentID_ : family::UUID::random();
    currentID_ = id;
    storeCurrentID();

    if (engine.loopFrames() < 1) {
        if (const TavrelTake* take = find(id)) return deleteTake(TavrelTake(*take));
        problem_.reset();
        return true;
    }
    const std::string name = id.upperString() + ".wav";
    std::string why;
    const auto exported = engine.exportWAV(wavURL(id).string(), &why);
    if (!exported) {  // the engine logged why
        problem_ = "Loop not saved \u2014 " + why;
        return false;
    }
    // The rate of the samples written, which the take's row says too.
    const double rate = exported->sampleRate;
    // The length of what was written: the render may have changed loopFrames since.
    const double duration = static_cast<double>(exported->frames) / rate;
    if (!std::isfinite(duration)) {
        report("saveCurrent: sample rate " + std::to_string(rate) + " gives no duration");
        problem_ = "Loop not saved \u2014 no usable sample rate";
        return false;
    }
    std::vector<float> waveform;
    for (const auto& [left, right] : engine.waveform(kWaveformBins)) waveform.push_back(std::max(left, right));

    if (TavrelTake* take = find(id)) {
        take->durationSec = duration;
        take->sampleRate = rate;
        take->waveform = std::move(waveform);
    } else {
        TavrelTake created{.id = id,
                           .title = defaultTitle(),
                           .createdAt = family::nowWholeSeconds(),
                           .durationSec = duration,
                           .sampleRate = rate,
                           .waveform = std::move(waveform),
                           .wavName = name};
        takes_.insert(takes_.begin(), std::move(created));
    }
    changed();
    if (!saveIndex()) {
        problem_ = "Loop not saved \u2014 the take list could not be written: " + indexError_;
        return false;
    }
    problem_.reset();
    publish(*find(id));
    return true;
}

void TavrelLibrary::deleteCurrent() {
    if (!currentID_) return;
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
    if (readOnly_) return false;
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
