#pragma once
// The shared audio pool: items that the apps of the family hand each other through the App
// Group container, one folder per item in the container's "audio" folder holding "suite.json"
// (its description), "audio.wav" and, optionally, "peaks.bin" (the publisher's bytes, never read).
//   [x] "suite.json": compact JSON, nine required keys read by name, dates as seconds since
//       2001, "/" escaped; read bounded (64 KiB) and strictly
//   [x] publish (copy files) and overwrite (bytes in memory): every file written to a temporary
//       name and renamed, so a failed copy keeps the old audio
//   [x] ids become folder names only as single components ("", "..", NUL refused), and a
//       folder whose "suite.json" names another id (ids differing in ":", "/" or "_" share a
//       folder) or cannot be read is never written or removed
//   [x] listing newest first; prune removes only the folders it listed, laid out as ours
// Everything runs on the caller's thread and goes to the file system each time.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/FamilyCoding.h"

namespace tavrel {

struct SuiteItem {
    std::string id{};
    std::string sourceApp{};
    std::string sourceId{};
    std::string name{};
    double durationSec = 0;
    double sampleRate = 0;
    family::Date createdAt{};
    family::Date updatedAt{};  // the listing's sort key
    family::Date sourceModified{};
    // Filled only by listing, where the files exist; never written.
    std::optional<std::filesystem::path> audioURL{};
    std::optional<std::filesystem::path> peaksURL{};

    bool operator==(const SuiteItem&) const = default;
};

// "suite.json" is at most this large; anything larger is not an item.
inline constexpr std::size_t kMaxSuiteItemBytes = 64u << 10;

// None (with `error` set) unless the text is one object with the nine keys of their types.
std::optional<SuiteItem> decodeSuiteItem(std::string_view text, std::string* error = nullptr);
// Compact, "/" escaped; none when a number is not finite.
std::optional<std::string> encodeSuiteItem(const SuiteItem& item);

class SuitePool {
public:
    // Audio and peaks copies are at most this large.
    static constexpr std::uint64_t kMaxAudioBytes = 4ull << 30;
    // Where the pool lives; none when the container does not resolve (its lookup has warned).
    using FolderLookup = std::function<std::optional<std::filesystem::path>()>;

    // The container's "audio" folder, looked up at every call.
    SuitePool();
    explicit SuitePool(FolderLookup poolFolder);

    // The id with ":" and then "/" replaced by "_"; nothing else changes.
    static std::string folderName(std::string_view id);

    std::optional<SuiteItem> load(std::string_view id) const;
    bool exists(std::string_view id) const { return load(id).has_value(); }

    struct Publication {
        std::string id{}, sourceApp{}, sourceId{}, name{};
        double durationSec = 0;
        double sampleRate = 0;
        family::Date createdAt{}, updatedAt{};
        std::filesystem::path audio{};
        std::optional<std::filesystem::path> peaks{};
        family::Date sourceModified{};
    };
    // True when the audio was copied; false when the item is unchanged (same sourceModified and
    // name, audio present), refused, or the copy failed.
    bool publish(const Publication& item);
    void overwrite(std::string_view id, std::string_view sourceApp, std::string_view sourceId, std::string_view name,
                   double durationSec, double sampleRate, std::string_view audio,
                   const std::optional<std::string>& peaks, family::Date modified);

    std::vector<SuiteItem> listAll() const;
    void prune(std::string_view sourceApp, const std::set<std::string>& keeping);
    void remove(std::string_view id);

private:
    struct Listed {
        std::filesystem::path folder;
        SuiteItem item;
    };
    std::vector<Listed> listFolders() const;
    // The item's folder, or none (said in a line naming `operation`) when the id cannot be one.
    std::optional<std::filesystem::path> itemFolder(std::string_view id, std::string_view operation) const;
    // Whether `folder` may be written for `id`: it holds no "suite.json", or one naming `id`.
    bool mayWrite(const std::filesystem::path& folder, std::string_view id, std::string_view operation) const;

    FolderLookup poolFolder_;
};

}  // namespace tavrel
