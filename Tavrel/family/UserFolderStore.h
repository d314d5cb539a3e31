#pragma once
// Folders the user picked once, remembered as bookmarks under "quorvane.userFolders" in the family
// suite (where sibling apps see them) and in the app's standard store, and browsing inside them.
//   [x] the list: compact JSON bytes, an array of {"id","name","bookmarkData","addedAt"}, read
//       bounded and strictly (one bad record makes the value unreadable), newest first
//   [x] add and remove are one locked read-modify-write of the suite (and, under that lock, the
//       standard store), so processes adding at once all keep their folders
//   [x] a stored value that is present but unreadable is never written over: load gives [] and
//       add, remove and save write nothing while it is there
//   [x] names are valid UTF-8 (bad bytes become U+FFFD); the raw path stays in the bookmark
//   [x] browsing never leaves the remembered folder: both paths canonicalised with realpath and
//       compared exactly; only regular files are listed; packages are not subfolders
// Built by AppServices; holds nothing in memory. Every call runs on the caller's thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/FamilyCoding.h"
#include "Tavrel/family/FolderResources.h"
#include "Tavrel/family/SharedSettings.h"

namespace tavrel {

struct UserFolder {
    family::UUID id{};
    std::string name{};  // the folder's last path component when added
    std::vector<std::uint8_t> bookmarkData{};
    family::Date addedAt{};
    bool operator==(const UserFolder&) const = default;
};

inline constexpr std::size_t kMaxUserFolderListBytes = 4u << 20;

// None (with `error` set) unless the bytes are an array of complete records.
std::optional<std::vector<UserFolder>> decodeUserFolders(std::string_view bytes, std::string* error = nullptr);
// Compact, in the given order; none when a record cannot be written.
std::optional<std::string> encodeUserFolders(const std::vector<UserFolder>& folders);

enum class CloudFileState { local, cloud, downloading };

struct FolderFile {
    std::filesystem::path url{};         // the item found: the file, or its cloud placeholder
    std::filesystem::path logicalURL{};  // where the file is, or will be once downloaded
    std::string displayName{};
    CloudFileState cloud = CloudFileState::local;
    bool operator==(const FolderFile&) const = default;
};

struct FolderSubdir {
    std::filesystem::path url{};
    std::string name{};
    bool operator==(const FolderSubdir&) const = default;
};

class UserFolderStore {
public:
    static constexpr std::string_view kKey = "quorvane.userFolders";
    static const std::set<std::string>& audioExtensions();
    static const std::set<std::string>& packageExtensions();

    // `resources` must outlive the store.
    UserFolderStore(defaults::Settings& standard, SuiteOpener openSuite, const family::FileResources& resources);

    // ---- [SECTION] The list ----
    // Newest first; [] when nothing is stored or the stored value does not read.
    std::vector<UserFolder> load();
    // Replaces the list in both stores, unless the value there is present but unreadable.
    void save(const std::vector<UserFolder>& folders);
    // A new record for `folder` (replacing any record whose bookmark leads to the same path), or
    // none when no bookmark can be made or the stored list does not read (then nothing is written).
    std::optional<UserFolder> add(const std::filesystem::path& folder, family::Date addedAt);
    void remove(const family::UUID& id);
    // The folder, or none when its bookmark fails or is stale.
    static std::optional<std::filesystem::path> resolve(const UserFolder& folder);

    // ---- [SECTION] Browsing ----
    // Direct children of `at` (none: the folder itself), sorted by name ignoring case.
    std::vector<FolderFile> files(const UserFolder& folder, const std::optional<std::filesystem::path>& at = {}) const;
    std::vector<FolderSubdir> subfolders(const UserFolder& folder,
                                         const std::optional<std::filesystem::path>& at = {}) const;
    bool startDownload(const FolderFile& file, const UserFolder& folder) const;
    bool isDownloaded(const std::filesystem::path& file, const UserFolder& folder) const;
    // The canonical path of `requested` (none: `root`) when it is `root` or lies below it; none
    // when it lies outside or cannot be canonicalised.
    static std::optional<std::filesystem::path> containedURL(const std::optional<std::filesystem::path>& requested,
                                                             const std::filesystem::path& root);

private:
    using Edit = std::function<void(std::vector<UserFolder>&)>;
    // Loads the list under the stores' locks, edits it and writes it to both; nothing when the
    // stored value does not read. True when written.
    bool editList(const Edit& edit, std::string_view operation);
    // The remembered folder (canonical) and the folder to list inside it; none unless the
    // bookmark resolves and `at` is contained.
    struct Listing {
        std::filesystem::path root, folder;
    };
    std::optional<Listing> folderToList(const UserFolder& folder, const std::optional<std::filesystem::path>& at) const;
    // Whether `file`'s folder lies inside the remembered folder.
    bool liesInside(const std::filesystem::path& file, const UserFolder& folder) const;

    defaults::Settings& standard_;
    SuiteOpener openSuite_;
    const family::FileResources& resources_;
};

}  // namespace tavrel
