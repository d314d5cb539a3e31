#pragma once
// The family library kit: the library types the family's apps share. This build holds their
// records and coding, the library store and the bookmarked folders with their stored forms, the
// preview player's stop and finish handling, and the pickers' hand-over of the picked file;
// nothing in the app creates a store, a player or a picker yet.
// [SECTION] TRLibraryItem and its JSON
// [SECTION] TRLibraryStore
// [SECTION] TRPreviewPlayer
// [SECTION] Pickers and bookmarked folders
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/FamilyCoding.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"

namespace tavrel {

namespace audio {
class FilePlayer;
}

// ---- [SECTION] TRLibraryItem and its JSON

struct TRLibraryItem {
    family::UUID id{};
    std::string title{};
    family::Date createdAt{};
    double durationSec = 0;
    double sampleRate = 0;
    std::vector<float> waveform{};
    std::vector<double> sections{};
    std::string wavName{};
    std::optional<std::string> seal{};  // written only when present

    bool operator==(const TRLibraryItem&) const = default;
};

std::size_t hashValue(const TRLibraryItem& item);

// Keys looked up by name, unknown keys ignored; every key but "seal" required; a null "seal" reads
// as absent. None (with `error`) for anything else.
std::optional<TRLibraryItem> decodeLibraryItem(std::string_view text, std::size_t maxBytes,
                                               std::string* error = nullptr);
// None when a number is not finite.
std::optional<std::string> encodeLibraryItem(const TRLibraryItem& item, std::string* error = nullptr);

// ---- [SECTION] TRLibraryStore

// One app's items in a folder of its own, kept in "items.json" there: a JSON array of item
// records as above, in the order held, written whole and atomically. Observed through
// revision(). Main thread.
class TRLibraryStore {
public:
    static constexpr const char* kFileName = "items.json";
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    TRLibraryStore(std::string appName, std::filesystem::path dir);

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::vector<TRLibraryItem>& items() const { return items_; }
    // Goes up at every announcement of items.
    std::uint64_t revision() const { return revision_; }

    void setItems(std::vector<TRLibraryItem> items);
    // Reads the file; none there is no items. A file that does not read leaves no items, is
    // never written over (save() refuses while it is there) and gives false with `error`.
    bool load(std::string* error = nullptr);
    // False with `error` when the items cannot be written, or the file there did not read.
    bool save(std::string* error = nullptr);

private:
    std::string appName_;
    std::filesystem::path dir_;
    std::vector<TRLibraryItem> items_;
    std::uint64_t revision_ = 0;
    bool unreadable_ = false;  // set by a load that found a file it could not read
};

// ---- [SECTION] TRPreviewPlayer

class TRPreviewPlayer {
public:
    // The end of a preview is handled on `main`, which must outlive the player.
    explicit TRPreviewPlayer(dispatch::DispatchQueue& main);
    ~TRPreviewPlayer();
    TRPreviewPlayer(const TRPreviewPlayer&) = delete;
    TRPreviewPlayer& operator=(const TRPreviewPlayer&) = delete;

    const std::optional<family::UUID>& playingID() const { return playingID_; }
    double progress() const { return progress_; }
    const std::shared_ptr<audio::FilePlayer>& player() const { return player_; }
    // Goes up at every announcement of playingID or progress (stop() announces both, even
    // unchanged).
    std::uint64_t revision() const { return revision_; }

    // main thread. Plays `player` (already opened) as the preview of `id`, stopping any other.
    // False (nothing kept) when it does not start.
    bool start(const family::UUID& id, std::shared_ptr<audio::FilePlayer> player);
    // main thread: ticker, player, playingID, progress, in that order.
    void stop();
    // Any thread: the end of `finished`'s file. A main-queue block stops the preview only when
    // `finished` is still the current player, so a late end of an earlier preview leaves the
    // next one playing.
    void audioPlayerDidFinishPlaying(const std::shared_ptr<audio::FilePlayer>& finished, bool successfully);

private:
    dispatch::DispatchQueue& main_;
    std::optional<family::UUID> playingID_;
    double progress_ = 0;
    std::shared_ptr<audio::FilePlayer> player_;
    std::unique_ptr<dispatch::RepeatingTimer> ticker_;  // moves progress while a preview plays
    std::uint64_t revision_ = 0;
    dispatch::Liveness liveness_;  // last: ends first
};

// ---- [SECTION] Pickers and bookmarked folders

// What a file or folder picker hands over: the first picked URL, once; an empty pick or a
// cancel calls nothing.
struct TRPickCoordinator {
    std::function<void(const std::filesystem::path&)> onPick;

    void didPickDocuments(const std::vector<std::filesystem::path>& urls) const {
        if (!urls.empty() && onPick) onPick(urls.front());
    }
};

struct TRAudioImporter {
    using Coordinator = TRPickCoordinator;
};
struct TRFolderPicker {
    using Coordinator = TRPickCoordinator;
};

struct TRBookmarkFolder {
    family::UUID id{};
    std::string name{};
    std::vector<std::uint8_t> bookmark{};  // the folder's path as bytes on Linux

    bool operator==(const TRBookmarkFolder&) const = default;
};

std::size_t hashValue(const TRBookmarkFolder& folder);

// The bookmarked folders, stored under `key` in a settings store as bytes: compact JSON, an
// array of {"id","name","bookmark"} with the bookmark in Base64. Observed through revision().
// Main thread.
class TRFolderBookmarks {
public:
    static constexpr std::size_t kMaxStoredBytes = 4u << 20;

    // `store` must outlive the bookmarks.
    TRFolderBookmarks(defaults::Settings& store, std::string key);

    const std::vector<TRBookmarkFolder>& folders() const { return folders_; }
    const std::string& key() const { return key_; }
    // Goes up at every announcement of folders.
    std::uint64_t revision() const { return revision_; }

    void setFolders(std::vector<TRBookmarkFolder> folders);
    // Reads the stored list; none stored is no folders. A value that does not read leaves no
    // folders, is never written over (save() refuses while it is there) and gives false.
    bool load(std::string* error = nullptr);
    bool save(std::string* error = nullptr);

private:
    defaults::Settings& store_;
    std::string key_;
    std::vector<TRBookmarkFolder> folders_;
    std::uint64_t revision_ = 0;
    bool unreadable_ = false;  // set by a load that found a value it could not read
};

// The stored form of the bookmarked folders; none (with `error`) unless it is an array of
// complete records.
std::optional<std::vector<TRBookmarkFolder>> decodeBookmarkFolders(std::string_view bytes,
                                                                   std::string* error = nullptr);
std::optional<std::string> encodeBookmarkFolders(const std::vector<TRBookmarkFolder>& folders);

}  // namespace tavrel
