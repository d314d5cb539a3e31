/*
 * Maintains a folder of published audio items, one subfolder per id with the audio, optional peaks
 * and a JSON description. Since different ids can map to one folder name, storedItemIn compares
 * the id in the description before publish, overwrite or remove touch anything. Writers put the
 * audio in place first and the description last, so a description is not renewed ahead of its
 * audio. Listing goes by what is on disk, and prune works from that listing.
 */
#include "Tavrel/family/SuitePool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "Tavrel/family/FamilyFiles.h"
#include "Tavrel/family/QuorVaneShared.h"
#include "platform/codec/JSONCoding.h"
#include "platform/codec/UTF8.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tavrel {

namespace fs = std::filesystem;

// [SECTION] "suite.json"

namespace {

constexpr std::string_view kPoolTag = "SuitePool";

// Follows links, and counts any error as no file.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

// Fills only what the description stores. The audio and peaks paths depend on which files exist,
// so listFolders adds them.
std::optional<SuiteItem> decodeSuiteItem(std::string_view text, std::string* error) {
    return strictjson::catchAt<strictjson::DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(text, kMaxSuiteItemBytes);
        const strictjson::ObjectReader record(document, "suite.json");
        return SuiteItem{
            .id = record.requireString("id"),
            .sourceApp = record.requireString("sourceApp"),
            .sourceId = record.requireString("sourceId"),
            .name = record.requireString("name"),
            .durationSec = record.requireDouble("durationSec"),
            .sampleRate = record.requireDouble("sampleRate"),
            .createdAt = family::requireReferenceDate(record, "createdAt"),
            .updatedAt = family::requireReferenceDate(record, "updatedAt"),
            .sourceModified = family::requireReferenceDate(record, "sourceModified"),
        };
    });
}

std::optional<std::string> encodeSuiteItem(const SuiteItem& item) {
    // The null error pointer drops the reason; callers see only that there is no text.
    return strictjson::catchAt<strictjson::EncodeError>(nullptr, [&] {
        nlohmann::ordered_json object;
        object["id"] = item.id;
        object["sourceApp"] = item.sourceApp;
        object["sourceId"] = item.sourceId;
        object["name"] = item.name;
        object["durationSec"] = strictjson::doubleJSON(item.durationSec, "durationSec");
        object["sampleRate"] = strictjson::doubleJSON(item.sampleRate, "sampleRate");
        object["createdAt"] = family::referenceDateJSON(item.createdAt, "createdAt");
        object["updatedAt"] = family::referenceDateJSON(item.updatedAt, "updatedAt");
        object["sourceModified"] = family::referenceDateJSON(item.sourceModified, "sourceModified");
        return family::compactJSON(object);
    });
}

// [SECTION] Pool

SuitePool::SuitePool() : SuitePool([] { return QuorVaneShared::subdirectory("audio"); }) {}

SuitePool::SuitePool(FolderLookup poolFolder) : poolFolder_(std::move(poolFolder)) {}

// "app:take/1" becomes "app_take_1", and so does the id "app_take_1". The mapping cannot be
// reversed, so the id in suite.json decides whose folder it is.
std::string SuitePool::folderName(std::string_view id) {
    std::string name(id);
    std::replace(name.begin(), name.end(), ':', '_');
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::optional<fs::path> SuitePool::itemFolder(std::string_view id, std::string_view operation) const {
    const std::string name = folderName(id);
    // "" and "." would be the pool itself, ".." the whole container; a NUL would cut the path short.
    if (!paths::isSingleComponent(name)) {
        log::line(kPoolTag, std::string(operation) + " refused: the id cannot name a folder");
        return std::nullopt;
    }
    // Looked up on each call, so a pool that becomes available later is used without building a
    // new SuitePool.
    const auto pool = poolFolder_();
    if (!pool) return std::nullopt;
    return *pool / name;
}

namespace {

// none means there is no description to protect, ours that the stored id matches, and foreign
// anything that must be left alone, including what cannot be read.
enum class StoredItem { none, ours, foreign };

StoredItem storedItemIn(const fs::path& folder, std::string_view id, std::optional<SuiteItem>* item = nullptr) {
    // A link in the folder's place would carry our writes and removals out of the pool.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    // Tested before `error`, because a missing path may also set the error code and would
    // otherwise be taken for foreign.
    if (status.type() == fs::file_type::not_found) return StoredItem::none;
    if (error || status.type() != fs::file_type::directory) return StoredItem::foreign;
    const paths::FileRead read = paths::readFileBounded(folder / "suite.json", kMaxSuiteItemBytes);
    // A folder without a description counts as none, so a first publish cut short before its last
    // step can be repeated.
    if (read.status == paths::ReadStatus::missing) return StoredItem::none;
    if (read.status != paths::ReadStatus::ok) return StoredItem::foreign;
    auto decoded = decodeSuiteItem(read.bytes);
    // Catches two ids sharing a folder: with "a:b" stored in "a_b", a request for "a_b" is
    // foreign.
    if (!decoded || decoded->id != id) return StoredItem::foreign;
    if (item) *item = std::move(decoded);
    return StoredItem::ours;
}

}  // namespace

bool SuitePool::mayWrite(const fs::path& folder, std::string_view id, std::string_view operation) const {
    if (storedItemIn(folder, id) != StoredItem::foreign) return true;
    // Another id that maps to the same folder, or a description we cannot read: not ours to replace.
    log::line(kPoolTag, std::string(operation) + " refused for " + std::string(id) + ": " + folder.filename().string() +
                            "/suite.json describes another item or cannot be read");
    return false;
}

// Does not compare the stored id with the one asked for. publish and overwrite call mayWrite
// first, so a description they get from here is their own item's.
std::optional<SuiteItem> SuitePool::load(std::string_view id) const {
    if (!paths::isSingleComponent(folderName(id))) return std::nullopt;
    const auto pool = poolFolder_();
    if (!pool) return std::nullopt;
    const paths::FileRead read = paths::readFileBounded(*pool / folderName(id) / "suite.json", kMaxSuiteItemBytes);
    if (read.status != paths::ReadStatus::ok) return std::nullopt;
    return decodeSuiteItem(read.bytes);
}

namespace {

bool isPoolText(std::string_view text) { return isValidUTF8(text); }

}  // namespace

// True means new audio was copied. False covers both refusals and an item that is already up to
// date, so it does not by itself mean failure.
bool SuitePool::publish(const Publication& p) {
    // Validated before anything is touched: an item that cannot be described is not published.
    if (!std::isfinite(p.durationSec) || !std::isfinite(p.sampleRate) || !isPoolText(p.id) ||
        !isPoolText(p.sourceApp) || !isPoolText(p.sourceId) || !isPoolText(p.name)) {
        // The id may be the text that failed the check, so it is passed through validUTF8 before
        // it is logged.
        log::line(kPoolTag, "publish refused for " + family::validUTF8(p.id) +
                                ": duration and rate must be finite and every text UTF-8");
        return false;
    }
    const auto folder = itemFolder(p.id, "publish");
    if (!folder) return false;
    const fs::path audio = *folder / "audio.wav";
    if (!mayWrite(*folder, p.id, "publish")) return false;
    // The skip needs the same source time, the same name and audio still on disk. A rename alone
    // therefore copies the audio again, while a change in duration alone is not noticed.
    if (const auto old = load(p.id);
        old && old->sourceModified == p.sourceModified && old->name == p.name && isFile(audio))
        return false;

    std::error_code ignored;
    // Made only after every refusal and the skip above, so a rejected publish leaves no empty
    // folder. A failure is ignored here because the copy into the folder then fails and is logged.
    fs::create_directories(*folder, ignored);
    // Temporary name, then rename: the old audio stays until the new one is whole.
    if (const family::CopyResult copied = family::copyFileAtomically(p.audio, audio, kMaxAudioBytes, false); !copied) {
        log::line(kPoolTag, "publish copy failed for " + p.id + ": " + copied.error);
        return false;
    }
    // Peaks are optional: the result is not checked, and a failed copy does not undo the publish.
    if (p.peaks && isFile(*p.peaks)) family::copyFileAtomically(*p.peaks, *folder / "peaks.bin", kMaxAudioBytes, false);
    const SuiteItem item{.id = p.id,
                         .sourceApp = p.sourceApp,
                         .sourceId = p.sourceId,
                         .name = p.name,
                         .durationSec = p.durationSec,
                         .sampleRate = p.sampleRate,
                         .createdAt = p.createdAt,
                         .updatedAt = p.updatedAt,
                         .sourceModified = p.sourceModified};
    // Written last on purpose. If the process stops before this, the old description keeps its old
    // sourceModified, the skip test fails next time and the item is published again.
    if (const auto text = encodeSuiteItem(item)) paths::writeFileAtomically(*folder / "suite.json", *text);
    return true;
}

// Works like publish but takes the audio as bytes and has no skip for an item that is up to date,
// so each accepted call writes.
void SuitePool::overwrite(std::string_view id, std::string_view sourceApp, std::string_view sourceId,
                          std::string_view name, double durationSec, double sampleRate, std::string_view audio,
                          const std::optional<std::string>& peaks, family::Date modified) {
    if (!std::isfinite(durationSec) || !std::isfinite(sampleRate) || !isPoolText(id) || !isPoolText(sourceApp) ||
        !isPoolText(sourceId) || !isPoolText(name)) {
        log::line(kPoolTag, "overwrite refused for " + family::validUTF8(id) +
                                ": duration and rate must be finite and every text UTF-8");
        return;
    }
    const auto folder = itemFolder(id, "overwrite");
    if (!folder || !mayWrite(*folder, id, "overwrite")) return;
    std::error_code ignored;
    fs::create_directories(*folder, ignored);
    // Read before suite.json is replaced, to carry the creation time over: an item created at 10
    // and overwritten with modified 50 keeps createdAt 10 and gets updatedAt 50. A new item takes
    // 50 for both.
    const std::optional<SuiteItem> old = load(id);
    if (const std::error_code error = paths::writeFileAtomically(*folder / "audio.wav", audio)) {
        log::line(kPoolTag, "overwrite failed for " + std::string(id) + ": " + error.message());
        // Returning here leaves the description as it was, still matching the audio that was not
        // replaced.
        return;
    }
    if (peaks) paths::writeFileAtomically(*folder / "peaks.bin", *peaks);
    const SuiteItem item{.id = std::string(id),
                         .sourceApp = std::string(sourceApp),
                         .sourceId = std::string(sourceId),
                         .name = std::string(name),
                         .durationSec = durationSec,
                         .sampleRate = sampleRate,
                         .createdAt = old ? old->createdAt : modified,
                         .updatedAt = modified,
                         .sourceModified = modified};
    if (const auto text = encodeSuiteItem(item)) paths::writeFileAtomically(*folder / "suite.json", *text);
}

std::vector<SuitePool::Listed> SuitePool::listFolders() const {
    std::vector<Listed> listed;
    const auto pool = poolFolder_();
    if (!pool) return listed;
    std::error_code error;
    fs::directory_iterator entries(*pool, error);
    // A missing pool and one that cannot be opened both give an empty list, so callers cannot tell
    // either from a pool with no items.
    if (error) return listed;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) continue;
        // A link is not an item folder: what it points at is not the pool's.
        std::error_code statError;
        // is_directory follows links, so a link to a folder passes it; the second test is what
        // excludes links.
        if (!entry.is_directory(statError) || entry.is_symlink(statError)) continue;
        const paths::FileRead read = paths::readFileBounded(entry.path() / "suite.json", kMaxSuiteItemBytes);
        if (read.status != paths::ReadStatus::ok) continue;
        auto item = decodeSuiteItem(read.bytes);
        if (!item) continue;
        // An item whose audio is missing is still listed, with audioURL unset, so users of the
        // list must check it.
        if (isFile(entry.path() / "audio.wav")) item->audioURL = entry.path() / "audio.wav";
        if (isFile(entry.path() / "peaks.bin")) item->peaksURL = entry.path() / "peaks.bin";
        listed.push_back({entry.path(), std::move(*item)});
    }
    // Directory order is unspecified, so the list is sorted newest update first; items with equal
    // times keep the order the directory gave.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.item.updatedAt > b.item.updatedAt; });
    return listed;
}

std::vector<SuiteItem> SuitePool::listAll() const {
    std::vector<SuiteItem> items;
    // The reference is not const so that each item can be moved out; the folder paths are dropped.
    for (Listed& listed : listFolders()) items.push_back(std::move(listed.item));
    return items;
}

void SuitePool::prune(std::string_view sourceApp, const std::set<std::string>& keeping) {
    // The list is complete before the first removal, so deleting folders does not disturb a
    // running directory scan.
    for (const Listed& listed : listFolders()) {
        const SuiteItem& item = listed.item;
        // With items "x" and "y" from this app and "z" from another, keeping {"x"} removes only
        // "y". An empty set removes every item of this app that passes the check below.
        if (item.sourceApp != sourceApp || keeping.contains(item.id)) continue;
        // Only a folder laid out as the pool lays it out: its name is the one its stored id gives.
        // A planted id ("..", "") or one that belongs elsewhere never reaches a removal.
        const std::string name = folderName(item.id);
        // An item "a:b" in folder "a_b" passes; the same description in a folder named "copy" does
        // not, and that folder stays.
        if (!paths::isSingleComponent(name) || listed.folder.filename() != name) continue;
        std::error_code ignored;
        fs::remove_all(listed.folder, ignored);
    }
}

void SuitePool::remove(std::string_view id) {
    const auto folder = itemFolder(id, "remove");
    if (!folder) return;
    std::error_code ignored;
    switch (storedItemIn(*folder, id)) {
        // Takes the whole folder, including files the pool did not write.
        case StoredItem::ours: fs::remove_all(*folder, ignored); break;
        case StoredItem::none:
            // No description: take only the files the pool writes, and the folder once it is empty.
            fs::remove(*folder / "audio.wav", ignored);
            fs::remove(*folder / "peaks.bin", ignored);
            // fs::remove fails on a folder that is not empty, so any other file in it keeps the
            // folder. If the folder never existed, all three calls do nothing.
            fs::remove(*folder, ignored);
            break;
        case StoredItem::foreign:
            log::line(kPoolTag, "remove refused for " + std::string(id) + ": " + folder->filename().string() +
                                    "/suite.json describes another item or cannot be read");
            break;
    }
}

}  // namespace tavrel
