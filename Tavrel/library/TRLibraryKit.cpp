/*
 * Turns library items and bookmarked folders into JSON and back, keeps each list in its store, and
 * drives a single preview with its progress. Decoding and encoding helpers throw on bad data, and
 * the public functions turn that into an empty optional with an error text. Both stores work the
 * same way: load replaces the list in memory even when it fails, and a failed read sets a flag
 * that makes save refuse until a later load succeeds. The preview player changes its state on the
 * main thread, so the end of a file, reported from elsewhere, is queued there and checked against
 * the current player.
 */
#include "Tavrel/library/TRLibraryKit.h"

#include <algorithm>
#include <functional>

#include "platform/audio/FilePlayer.h"
#include "platform/codec/JSONCoding.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {

namespace {

using strictjson::DecodeError;
using strictjson::EncodeError;
using strictjson::ObjectReader;

template <typename T>
void combine(std::size_t& seed, const T& value) {
    // The running seed is mixed into each step, so the order of the calls matters: the same values
    // combined in another order generally give another hash.
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

void combineUUID(std::size_t& seed, const family::UUID& id) {
    for (std::uint8_t b : id.bytes) combine(seed, b);
}

// Throws DecodeError at the first key that is missing or has the wrong type, so a caller gets a
// complete item or none.
TRLibraryItem itemFromRecord(const ObjectReader& record) {
    TRLibraryItem item;
    item.id = family::requireUUID(record, "id");
    item.title = record.requireString("title");
    item.createdAt = family::requireDate(record, "createdAt");
    item.durationSec = record.requireDouble("durationSec");
    item.sampleRate = record.requireDouble("sampleRate");
    item.waveform = family::requireFloats(record, "waveform");
    const nlohmann::json& sections = record.required("sections");
    // A range-for over a JSON object or a lone number would also yield values, so without this
    // check such a "sections" could pass as a list.
    if (!sections.is_array()) throw DecodeError(record.pathOf("sections") + ": expected an array");
    for (const auto& v : sections) item.sections.push_back(strictjson::toDouble(v, record.pathOf("sections")));
    item.wavName = record.requireString("wavName");
    item.seal = record.optionalString("seal");
    return item;
}

// ordered_json keeps insertion order, so the assignments below fix the order of the keys in the
// written text. The keys must match those itemFromRecord looks up.
nlohmann::ordered_json itemRecord(const TRLibraryItem& item) {
    nlohmann::ordered_json record;
    record["id"] = item.id.upperString();
    record["title"] = item.title;
    record["createdAt"] = family::iso8601(item.createdAt);
    record["durationSec"] = strictjson::doubleJSON(item.durationSec, "durationSec").get<double>();
    record["sampleRate"] = strictjson::doubleJSON(item.sampleRate, "sampleRate").get<double>();
    record["waveform"] = family::floatsJSON(item.waveform, "waveform");
    auto sections = nlohmann::ordered_json::array();
    for (double v : item.sections) sections.push_back(strictjson::doubleJSON(v, "sections").get<double>());
    record["sections"] = std::move(sections);
    record["wavName"] = item.wavName;
    if (item.seal) record["seal"] = *item.seal;
    return record;
}

void setError(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

}  // namespace

// ---- [SECTION] TRLibraryItem and its JSON

std::size_t hashValue(const TRLibraryItem& item) {
    // Covers the same fields as operator==, so equal items hash alike. A field added to the struct
    // belongs here too.
    std::size_t seed = 0;
    combineUUID(seed, item.id);
    combine(seed, item.title);
    combine(seed, item.createdAt.time_since_epoch().count());
    combine(seed, item.durationSec);
    combine(seed, item.sampleRate);
    for (float v : item.waveform) combine(seed, v);
    for (double v : item.sections) combine(seed, v);
    combine(seed, item.wavName);
    // Mixing in the presence flag first keeps an absent seal apart from one that is present but
    // empty.
    combine(seed, item.seal.has_value());
    if (item.seal) combine(seed, *item.seal);
    return seed;
}

std::optional<TRLibraryItem> decodeLibraryItem(std::string_view text, std::size_t maxBytes, std::string* error) {
    return strictjson::catchAt<DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(text, maxBytes);
        return itemFromRecord(ObjectReader(document, "item"));
    });
}

std::optional<std::string> encodeLibraryItem(const TRLibraryItem& item, std::string* error) {
    return strictjson::catchAt<EncodeError>(error, [&] { return family::prettyJSON(itemRecord(item)); });
}

// ---- [SECTION] TRLibraryStore

TRLibraryStore::TRLibraryStore(std::string appName, std::filesystem::path dir)
    : appName_(std::move(appName)), dir_(std::move(dir)) {}

// Changes memory only: nothing is written until save(), and a refusal left by a failed load stays
// in force.
void TRLibraryStore::setItems(std::vector<TRLibraryItem> items) {
    items_ = std::move(items);
    ++revision_;
}

bool TRLibraryStore::load(std::string* error) {
    const std::filesystem::path file = dir_ / kFileName;
    const paths::FileRead read = paths::readFileBounded(file, kMaxFileBytes);
    // Empty means success. A missing file leaves it empty, so load then gives an empty list and
    // returns true.
    std::string why;
    std::vector<TRLibraryItem> items;
    switch (read.status) {
        case paths::ReadStatus::missing: break;
        case paths::ReadStatus::tooLarge: why = "is larger than " + std::to_string(kMaxFileBytes) + " bytes"; break;
        case paths::ReadStatus::failed: why = "cannot be read: " + read.error.message(); break;
        case paths::ReadStatus::ok: {
            std::string decodeError;
            // One bad record rejects the whole file. Keeping the good ones would let the next save
            // drop the rest from disk. The index goes into the path, so a fault in the third
            // record is reported under items[2].
            auto decoded = strictjson::catchAt<DecodeError>(&decodeError, [&] {
                const nlohmann::json document = strictjson::parseBounded(read.bytes, kMaxFileBytes);
                if (!document.is_array()) throw DecodeError("items: expected an array");
                std::vector<TRLibraryItem> out;
                out.reserve(document.size());
                for (std::size_t i = 0; i < document.size(); ++i)
                    out.push_back(itemFromRecord(ObjectReader(document[i], "items[" + std::to_string(i) + "]")));
                return out;
            });
            if (decoded)
                items = std::move(*decoded);
            else
                why = "does not decode (" + decodeError + ")";
            break;
        }
    }
    // Set before the list is announced, and recomputed on each load, so a file that has since been
    // repaired or removed makes saving possible again.
    unreadable_ = !why.empty();
    setItems(std::move(items));
    if (!unreadable_) return true;
    const std::string message = file.string() + " " + why + " — no items, and it is not written over";
    log::line("TRLibraryStore", message);
    setError(error, message);
    return false;
}

bool TRLibraryStore::save(std::string* error) {
    const std::filesystem::path file = dir_ / kFileName;
    std::string message;
    if (unreadable_) {
        message = file.string() + " did not read when loaded — left as it is";
    } else {
        std::string encodeError;
        // The whole array is encoded before the disk is touched, so an item that cannot be encoded
        // leaves the existing file as it was.
        const auto bytes = strictjson::catchAt<EncodeError>(&encodeError, [&] {
            auto array = nlohmann::ordered_json::array();
            for (const TRLibraryItem& item : items_) array.push_back(itemRecord(item));
            return family::prettyJSON(array);
        });
        std::error_code ec;
        if (!bytes)
            message = file.string() + ": an item cannot be written (" + encodeError + ")";
        else if (std::filesystem::create_directories(dir_, ec); ec)
            message = dir_.string() + ": " + ec.message();
        else if (ec = paths::writeFileAtomically(file, *bytes); ec)
            message = file.string() + ": " + ec.message();
        else
            return true;
    }
    log::line("TRLibraryStore", message);
    setError(error, message);
    return false;
}

// ---- [SECTION] TRPreviewPlayer

TRPreviewPlayer::TRPreviewPlayer(dispatch::DispatchQueue& main) : main_(main) {}

TRPreviewPlayer::~TRPreviewPlayer() {
    // Ended before the teardown, so a finish handler or queued block that checks its token from
    // here on does not reach into this object.
    liveness_.end();
    if (ticker_) ticker_->cancel();
    if (player_) player_->stop();
}

// `player` must not be null. A successful start raises revision by 3: 2 from stop() and 1 for the
// new playingID.
bool TRPreviewPlayer::start(const family::UUID& id, std::shared_ptr<audio::FilePlayer> player) {
    stop();
    // Set before play(), so even a very short file cannot end unnoticed. The handler is kept by
    // the player itself, so it holds the player weakly; a shared pointer would form a cycle.
    player->setOnFinished([this, token = liveness_.token(), weak = std::weak_ptr(player)] {
        if (auto guard = token.lock())
            if (auto finished = weak.lock()) audioPlayerDidFinishPlaying(finished, true);
    });
    // On failure the state is what stop() left: no player, no playingID, progress 0 and no ticker.
    if (!player->play()) return false;
    player_ = std::move(player);
    playingID_ = id;
    ++revision_;
    ticker_ = std::make_unique<dispatch::RepeatingTimer>(main_, 0.1, 0.1, [this] {
        if (!player_ || player_->fileFrames() <= 0) return;
        // Played frames count at the output rate and the file's length at its own, so they are
        // converted first. With a 44100 Hz file of 88200 frames on a 48000 Hz output, 48000 played
        // frames become 44100 file frames, a progress of 0.5.
        const double ratio = player_->fileSampleRate() / player_->outputSampleRate();
        progress_ = std::min(1.0, player_->playedFrames() * ratio / static_cast<double>(player_->fileFrames()));
        ++revision_;
    });
    return true;
}

void TRPreviewPlayer::stop() {
    // Cancelled first, since a tick reads player_ and would write progress_ again.
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    if (player_) player_->stop();
    player_.reset();
    playingID_.reset();
    progress_ = 0;
    revision_ += 2;  // playingID, then progress
}

void TRPreviewPlayer::audioPlayerDidFinishPlaying(const std::shared_ptr<audio::FilePlayer>& finished, bool) {
    // The block holds the player weakly, so waiting in the queue does not prolong its life. The
    // success flag is ignored: either way the preview ends.
    main_.async(liveness_.token().wrap([this, weak = std::weak_ptr(finished)] {
        // With no current player, an expired `finished` would compare equal to the null player_,
        // so player_ is tested first.
        if (player_ && weak.lock() == player_) stop();
    }));
}

// ---- [SECTION] Pickers and bookmarked folders

std::size_t hashValue(const TRBookmarkFolder& folder) {
    std::size_t seed = 0;
    combineUUID(seed, folder.id);
    combine(seed, folder.name);
    for (std::uint8_t b : folder.bookmark) combine(seed, b);
    return seed;
}

std::optional<std::vector<TRBookmarkFolder>> decodeBookmarkFolders(std::string_view bytes, std::string* error) {
    return strictjson::catchAt<DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(bytes, TRFolderBookmarks::kMaxStoredBytes);
        if (!document.is_array()) throw DecodeError("folders: expected an array");
        std::vector<TRBookmarkFolder> folders;
        folders.reserve(document.size());
        for (std::size_t i = 0; i < document.size(); ++i) {
            const ObjectReader record(document[i], "folders[" + std::to_string(i) + "]");
            // The bookmark is checked before the other keys, so in a record with several faults it
            // is the one reported.
            auto bookmark = json::base64Decode(record.requireString("bookmark"));
            if (!bookmark) throw DecodeError(record.pathOf("bookmark") + ": expected Base64");
            folders.push_back({.id = family::requireUUID(record, "id"),
                               .name = record.requireString("name"),
                               .bookmark = std::move(*bookmark)});
        }
        return folders;
    });
}

std::optional<std::string> encodeBookmarkFolders(const std::vector<TRBookmarkFolder>& folders) {
    // The error text is discarded here; callers learn only that encoding failed.
    return strictjson::catchAt<EncodeError>(nullptr, [&] {
        auto array = nlohmann::ordered_json::array();
        for (const TRBookmarkFolder& folder : folders) {
            nlohmann::ordered_json record;
            record["id"] = folder.id.upperString();
            record["name"] = folder.name;
            record["bookmark"] = json::base64Encode(folder.bookmark);
            array.push_back(std::move(record));
        }
        return family::compactJSON(array);
    });
}

TRFolderBookmarks::TRFolderBookmarks(defaults::Settings& store, std::string key)
    : store_(store), key_(std::move(key)) {}

void TRFolderBookmarks::setFolders(std::vector<TRBookmarkFolder> folders) {
    folders_ = std::move(folders);
    ++revision_;
}

bool TRFolderBookmarks::load(std::string* error) {
    std::vector<TRBookmarkFolder> folders;
    std::string why;
    // No value under the key skips the block and leaves `why` empty: an empty list, and success.
    if (const auto value = store_.object(key_)) {
        if (const defaults::Data* data = value->asData()) {
            std::string decodeError;
            // The view borrows the bytes of `value`, which stays alive until the end of this if.
            auto decoded = decodeBookmarkFolders(
                std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &decodeError);
            if (decoded)
                folders = std::move(*decoded);
            else
                why = "does not decode (" + decodeError + ")";
        } else {
            why = "is not bytes";
        }
    }
    unreadable_ = !why.empty();
    setFolders(std::move(folders));
    if (!unreadable_) return true;
    const std::string message = key_ + " " + why + " — no folders, and it is not written over";
    log::line("TRFolderBookmarks", message);
    setError(error, message);
    return false;
}

bool TRFolderBookmarks::save(std::string* error) {
    std::string message;
    // Replacing the list with setFolders() does not lift this refusal; only a load that succeeds
    // does.
    if (unreadable_) {
        message = key_ + " did not read when loaded — left as it is";
    } else if (const auto bytes = encodeBookmarkFolders(folders_); !bytes) {
        // The name is the record's only free text; the id and the Base64 bookmark are plain ASCII.
        message = key_ + ": a folder's name cannot be written";
    } else {
        store_.set(key_, defaults::Data(bytes->begin(), bytes->end()));
        return true;
    }
    log::line("TRFolderBookmarks", message);
    setError(error, message);
    return false;
}

}  // namespace tavrel
