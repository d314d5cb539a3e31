/*
 * Keeps a list of folders the user has added and browses the audio inside them. The list is JSON
 * under one key, kept in the suite store and mirrored to the standard store; edits run as a read,
 * change and write inside the store's update call. Each record carries a bookmark, which is
 * resolved again whenever a path is needed. Browsing resolves the record, checks that the
 * requested place lies under the real root, then filters and sorts the directory's entries. The
 * download calls repeat the containment check on the paths they are given.
 */
#include "Tavrel/family/UserFolderStore.h"

#include <sys/stat.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Tavrel/family/FolderBookmark.h"
#include "platform/codec/JSONCoding.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

// [SECTION] Coding of the list
// [SECTION] The list in the stores
// [SECTION] Browsing

namespace tavrel {

namespace fs = std::filesystem;
using defaults::DefaultsValue;

namespace {

constexpr std::string_view kStoreTag = "UserFolderStore";

}  // namespace

// [SECTION] Coding of the list

std::optional<std::vector<UserFolder>> decodeUserFolders(std::string_view bytes, std::string* error) {
    // All or nothing: one bad record throws and fails the whole list, so a caller does not get a
    // shortened list that a later edit would write back.
    return strictjson::catchAt<strictjson::DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(bytes, kMaxUserFolderListBytes);
        if (!document.is_array()) throw strictjson::DecodeError("folders: expected an array");
        std::vector<UserFolder> folders;
        folders.reserve(document.size());
        for (std::size_t i = 0; i < document.size(); ++i) {
            // The index goes into the reader's path, so an error in the third record names
            // "folders[2]".
            const strictjson::ObjectReader record(document[i], "folders[" + std::to_string(i) + "]");
            auto bookmark = json::base64Decode(record.requireString("bookmarkData"));
            if (!bookmark) throw strictjson::DecodeError(record.pathOf("bookmarkData") + ": expected Base64");
            folders.push_back({.id = family::requireUUID(record, "id"),
                               .name = record.requireString("name"),
                               .bookmarkData = std::move(*bookmark),
                               .addedAt = family::requireReferenceDate(record, "addedAt")});
        }
        return folders;
    });
}

std::optional<std::string> encodeUserFolders(const std::vector<UserFolder>& folders) {
    return strictjson::catchAt<strictjson::EncodeError>(nullptr, [&] {
        // The ordered variant keeps keys in insertion order, so each record is written as id,
        // name, bookmarkData, addedAt.
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const UserFolder& folder : folders) {
            nlohmann::ordered_json object;
            object["id"] = folder.id.upperString();
            object["name"] = folder.name;
            object["bookmarkData"] = json::base64Encode(folder.bookmarkData);
            object["addedAt"] = family::referenceDateJSON(folder.addedAt, "addedAt");
            array.push_back(std::move(object));
        }
        return family::compactJSON(array);
    });
}

// [SECTION] The list in the stores

namespace {

// The stored order is not relied on; load and editList both sort after reading. The sort is
// stable, so folders with equal dates keep their stored order.
void sortNewestFirst(std::vector<UserFolder>& folders) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const UserFolder& a, const UserFolder& b) { return a.addedAt > b.addedAt; });
}

// Three states, because absent and unreadable lead to different actions: absent lets the standard
// store stand in, while unreadable stops an edit before it writes.
struct StoredList {
    enum class Status { absent, ok, unreadable } status = Status::absent;
    std::vector<UserFolder> folders;
};

// A value that is not bytes, or bytes that do not decode, is present but unreadable.
StoredList readStored(const std::optional<DefaultsValue>& value) {
    if (!value) return {};
    const defaults::Data* data = value->asData();
    if (!data) return {.status = StoredList::Status::unreadable, .folders = {}};
    auto folders = decodeUserFolders(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!folders) return {.status = StoredList::Status::unreadable, .folders = {}};
    return {.status = StoredList::Status::ok, .folders = std::move(*folders)};
}

}  // namespace

UserFolderStore::UserFolderStore(defaults::Settings& standard, SuiteOpener openSuite,
                                 const family::FileResources& resources)
    : standard_(standard), openSuite_(std::move(openSuite)), resources_(resources) {}

// An unreadable value yields an empty list here, the same as a list without folders; editList is
// where the two are told apart.
std::vector<UserFolder> UserFolderStore::load() {
    const std::string key(kKey);
    StoredList stored;
    if (const auto suite = openSuite_()) stored = readStored(suite->object(key));
    // The standard store only stands in when the suite has no value at all.
    if (stored.status == StoredList::Status::absent) stored = readStored(standard_.object(key));
    sortNewestFirst(stored.folders);
    return std::move(stored.folders);
}

// Runs one edit as a single update of the stored value. With a suite, the suite's value is the one
// edited, and the result is also copied to the standard store; without one, the standard store is
// edited directly. False means the list could not be read or encoded, in which case value is left
// untouched, or that the store's update reported false.
bool UserFolderStore::editList(const Edit& edit, std::string_view operation) {
    const std::string key(kKey);
    const auto suite = openSuite_();
    auto change = [&](std::optional<DefaultsValue>& value, bool mirrorToStandard) {
        StoredList stored = readStored(value);
        // The first edit in a suite that has no list starts from the standard store's folders, so
        // they are carried over instead of being replaced by a list holding just the new change.
        if (stored.status == StoredList::Status::absent && mirrorToStandard) stored = readStored(standard_.object(key));
        // Writing our list over one we cannot read would drop every folder the family kept there.
        if (stored.status == StoredList::Status::unreadable) {
            log::line(kStoreTag, std::string(kKey) + " is stored but does not read — left as it is; " +
                                     std::string(operation) + " wrote nothing");
            return false;
        }
        // The edit sees the same newest-first order that load returns.
        sortNewestFirst(stored.folders);
        edit(stored.folders);
        const auto bytes = encodeUserFolders(stored.folders);
        if (!bytes) return false;
        value = defaults::Data(bytes->begin(), bytes->end());
        // Under the suite's lock, so the standard store follows the suite's order of writers.
        if (mirrorToStandard) standard_.setObject(key, *value);
        return true;
    };
    // The flag is false for the standard store because value is then already that store's own
    // entry, so there is nothing to fall back to or mirror.
    if (suite) return suite->update(key, [&](std::optional<DefaultsValue>& value) { return change(value, true); });
    return standard_.update(key, [&](std::optional<DefaultsValue>& value) { return change(value, false); });
}

// Replaces the whole list, yet still goes through editList, so a stored value that does not read
// blocks the save as well.
void UserFolderStore::save(const std::vector<UserFolder>& folders) {
    editList([&](std::vector<UserFolder>& list) { list = folders; }, "save");
}

// Adding a folder that is already listed replaces the old record: the new one has a fresh id and
// date, so ids held from before no longer match. None means that no bookmark could be made or that
// the list was not written.
std::optional<UserFolder> UserFolderStore::add(const fs::path& folder, family::Date addedAt) {
    auto bookmark = family::makeBookmark(folder);
    if (!bookmark) return std::nullopt;
    // A path with a trailing slash has an empty filename: "/music/loops/" steps up to
    // "/music/loops", which gives the name "loops".
    const fs::path named = folder.has_filename() ? folder : folder.parent_path();
    const UserFolder record{.id = family::UUID::random(),
                            .name = family::validUTF8(named.filename().native()),
                            .bookmarkData = std::move(*bookmark),
                            .addedAt = addedAt};
    // Resolving the new record, instead of using the path passed in, compares like with like: both
    // sides of the duplicate test come out of a bookmark.
    const std::optional<fs::path> path = resolve(record);
    const bool written = editList(
        [&](std::vector<UserFolder>& list) {
            if (path)
                std::erase_if(list, [&](const UserFolder& old) {
                    const auto oldPath = resolve(old);
                    // An old record that does not resolve is kept, since nothing shows that it is
                    // the same folder.
                    return oldPath && oldPath->native() == path->native();
                });
            // The position does not matter, as readers sort by addedAt.
            list.push_back(record);
        },
        "add");
    if (!written) return std::nullopt;
    return record;
}

void UserFolderStore::remove(const family::UUID& id) {
    editList(
        [&](std::vector<UserFolder>& list) { std::erase_if(list, [&](const UserFolder& f) { return f.id == id; }); },
        "remove");
}

// A stale bookmark counts as unresolved, so a folder with one lists nothing and fails the
// containment checks.
std::optional<fs::path> UserFolderStore::resolve(const UserFolder& folder) {
    const auto resolved = family::resolveBookmark(folder.bookmarkData);
    if (!resolved || resolved->stale) return std::nullopt;
    return resolved->url;
}

// [SECTION] Browsing

namespace family {

// stat follows links, so a link is described by its target, and a link without a target gives
// none. Plain files have no cloud state, hence the fixed false and the empty download fields.
std::optional<ResourceValues> LocalFileResources::values(const fs::path& item) const {
    struct stat info {};
    if (::stat(item.c_str(), &info) != 0) return std::nullopt;
    return ResourceValues{.isDirectory = S_ISDIR(info.st_mode),
                          .isRegularFile = S_ISREG(info.st_mode),
                          .isUbiquitousItem = false,
                          .downloadingStatus = std::nullopt,
                          .isDownloading = std::nullopt};
}

}  // namespace family

namespace {

// realpath needs every component to exist, so a missing file gives none. Passed a null buffer, it
// allocates the result with malloc, which is why the pointer is released with free.
std::optional<fs::path> realPath(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

// The text after the last dot of the name, lower-cased; empty without a dot.
std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
    // Only ASCII letters are folded, which keeps the result independent of the process locale.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Matches names such as ".Kick.wav.icloud". The last seven characters go through extensionOf, so
// the suffix matches in any letter case.
bool isPlaceholder(std::string_view name) {
    constexpr std::string_view suffix = ".icloud";
    return name.starts_with('.') && name.size() >= suffix.size() &&
           extensionOf(name.substr(name.size() - suffix.size())) == "icloud";
}

// The name a placeholder stands for: without the leading "." and the trailing ".icloud".
std::string placeholderTarget(std::string_view name) {
    // One leading dot plus the seven characters of ".icloud". ".Kick.wav.icloud" has 16
    // characters, so 8 are kept from index 1: "Kick.wav". With nothing in between the result is
    // empty, has no extension, and files() skips it.
    if (name.size() <= 1 + 7) return {};
    return std::string(name.substr(1, name.size() - 1 - 7));
}

// The locale the C library collates in (LC_ALL, then LC_COLLATE, then LANG) as ICU names it:
// "sv_SE.UTF-8" is "sv_SE"; "C", "POSIX" or nothing is ICU's root order.
std::string collationLocale() {
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset, and the next one is tried.
        if (!value || !*value) continue;
        std::string name(value);
        // Cuts the encoding and any modifier: "de_DE@euro" becomes "de_DE", and "C.UTF-8" becomes
        // "C", which then maps to the root order.
        name = name.substr(0, name.find_first_of(".@"));
        return name == "C" || name == "POSIX" ? std::string() : name;
    }
    return {};
}

// A collator of the user's locale that ignores case but not accents, as the platform's
// localized case-insensitive comparison does.
struct Collator {
    UCollator* collator = nullptr;
    Collator() {
        UErrorCode status = U_ZERO_ERROR;
        collator = ucol_open(collationLocale().c_str(), &status);
        // An unknown locale is only a warning in ICU and still yields a usable collator. On a real
        // failure the pointer stays null, which sends less() to its fallback.
        if (U_FAILURE(status)) {
            if (collator) ucol_close(collator);
            collator = nullptr;
            return;
        }
        // Secondary strength compares letters and accents but not case: "a" equals "A", while "a"
        // and "á" differ.
        ucol_setStrength(collator, UCOL_SECONDARY);
    }
    ~Collator() {
        if (collator) ucol_close(collator);
    }
    // The struct owns the ICU handle; a copy would close it twice.
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;
    // Without a collator, or for text it cannot read: case-folded bytes.
    bool less(const std::string& a, const std::string& b) const {
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            const UCollationResult order = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()),
                                                            b.data(), static_cast<int32_t>(b.size()), &status);
            if (U_SUCCESS(status)) return order == UCOL_LESS;
        }
        return family::caseFolded(a) < family::caseFolded(b);
    }
};

// In the user's locale order; names that compare equal keep the listing's order.
template <typename T, typename Name>
void sortByName(std::vector<T>& items, Name name) {
    const Collator collator;
    std::vector<std::pair<std::string, T>> named;
    named.reserve(items.size());
    for (T& item : items) named.emplace_back(name(item), std::move(item));
    std::stable_sort(named.begin(), named.end(),
                     [&](const auto& a, const auto& b) { return collator.less(a.first, b.first); });
    items.clear();
    for (auto& [key, item] : named) items.push_back(std::move(item));
}

}  // namespace

// Entries are lower case and without the dot, the form extensionOf returns; a new entry must
// follow that or it will not match.
const std::set<std::string>& UserFolderStore::audioExtensions() {
    static const std::set<std::string> extensions{"wav", "aif", "aiff", "caf", "mp3", "m4a", "aac", "flac"};
    return extensions;
}

// Directories with these extensions are left out by subfolders(), so "Song.logicx" is not offered
// as a folder to open.
const std::set<std::string>& UserFolderStore::packageExtensions() {
    static const std::set<std::string> extensions{"app",    "band",      "logicx",       "ptx",
                                                  "bundle", "framework", "photoslibrary"};
    return extensions;
}

// Returns the real path of the requested place when it is the root or lies below it, and the root
// itself when nothing is requested. None covers both a place outside and a path that does not
// exist.
std::optional<fs::path> UserFolderStore::containedURL(const std::optional<fs::path>& requested, const fs::path& root) {
    // Links and ".." are resolved before comparing, so "root/link/.." is judged where it lands.
    const auto r = realPath(root);
    if (!r) return std::nullopt;
    if (!requested) return r;
    const auto s = realPath(*requested);
    if (!s) return std::nullopt;
    if (*s == *r) return s;
    // Compared by component, not as text: with root "/a/b", the path "/a/bc/d" shares the leading
    // characters but differs at the third component, "b" against "bc", and is refused.
    const std::vector<fs::path> rootParts(r->begin(), r->end()), parts(s->begin(), s->end());
    if (rootParts.size() >= parts.size()) return std::nullopt;
    if (!std::equal(rootParts.begin(), rootParts.end(), parts.begin())) return std::nullopt;
    return s;
}

// Both returned paths are real paths. The root is kept beside the listed folder because links
// found deeper down are judged against the root, not against the folder being listed.
std::optional<UserFolderStore::Listing> UserFolderStore::folderToList(const UserFolder& folder,
                                                                      const std::optional<fs::path>& at) const {
    const auto resolved = resolve(folder);
    if (!resolved) return std::nullopt;
    const auto root = containedURL(std::nullopt, *resolved);
    const auto listed = containedURL(at, *resolved);
    if (!root || !listed) return std::nullopt;
    return Listing{.root = *root, .folder = *listed};
}

std::vector<FolderFile> UserFolderStore::files(const UserFolder& folder, const std::optional<fs::path>& at) const {
    std::vector<FolderFile> files;
    const auto listing = folderToList(folder, at);
    if (!listing) return files;
    const fs::path* listed = &listing->folder;
    std::error_code error;
    fs::directory_iterator children(*listed, error);
    if (error) return files;
    for (const fs::directory_entry& child : children) {
        const std::string name = child.path().filename().native();
        // Must come before the dot-name test below, which would drop placeholders as hidden files.
        if (isPlaceholder(name)) {
            const std::string target = placeholderTarget(name);
            if (!audioExtensions().contains(extensionOf(target))) continue;
            const auto values = resources_.values(child.path());
            if (values && values->isRegularFile == false) continue;
            const bool downloading = values && values->isDownloading == true;
            // url is the placeholder that exists on disk, while logicalURL is the path under the
            // target name. The user sees the target name, and sorting uses it too.
            files.push_back({.url = child.path(),
                             .logicalURL = *listed / target,
                             .displayName = family::validUTF8(target),
                             .cloud = downloading ? CloudFileState::downloading : CloudFileState::cloud});
            continue;
        }
        if (name.starts_with('.')) continue;
        if (!audioExtensions().contains(extensionOf(name))) continue;
        const auto values = resources_.values(child.path());
        // Only regular files: a FIFO or a device named "x.wav" would hang or never end a reader.
        if (values && (values->isDirectory == true || values->isRegularFile == false)) continue;
        if (values && !containedURL(child.path(), listing->root)) continue;  // a link out of the folder
        CloudFileState state = CloudFileState::local;
        if (values && values->isUbiquitousItem == true) {
            const auto status = values->downloadingStatus;
            // A missing status differs from both values, so a cloud item without one is shown as
            // not yet local.
            if (status != family::DownloadingStatus::current && status != family::DownloadingStatus::downloaded)
                state = values->isDownloading == true ? CloudFileState::downloading : CloudFileState::cloud;
        }
        files.push_back(
            {.url = child.path(), .logicalURL = child.path(), .displayName = family::validUTF8(name), .cloud = state});
    }
    sortByName(files, [](const FolderFile& f) { return f.displayName; });
    return files;
}

// Works like files(), but an entry whose values cannot be read is skipped, because nothing then
// shows that it is a directory.
std::vector<FolderSubdir> UserFolderStore::subfolders(const UserFolder& folder,
                                                      const std::optional<fs::path>& at) const {
    std::vector<FolderSubdir> subfolders;
    const auto listing = folderToList(folder, at);
    if (!listing) return subfolders;
    std::error_code error;
    fs::directory_iterator children(listing->folder, error);
    if (error) return subfolders;
    for (const fs::directory_entry& child : children) {
        const std::string name = child.path().filename().native();
        if (name.starts_with('.')) continue;
        const auto values = resources_.values(child.path());
        if (!values || values->isDirectory != true) continue;
        if (packageExtensions().contains(extensionOf(name))) continue;
        // A link that leads out of the folder is not a way down into it.
        if (!containedURL(child.path(), listing->root)) continue;
        subfolders.push_back({.url = child.path(), .name = family::validUTF8(name)});
    }
    sortByName(subfolders, [](const FolderSubdir& s) { return s.name; });
    return subfolders;
}

// The parent is checked instead of the file, since the logical path of a placeholder may not exist
// yet and realPath would fail on it. The last component is therefore tested separately, as a
// single name.
bool UserFolderStore::liesInside(const fs::path& file, const UserFolder& folder) const {
    const auto root = resolve(folder);
    if (!root || !paths::isSingleComponent(file.filename().native())) return false;
    return containedURL(file.parent_path(), *root).has_value();
}

// Both paths must lie inside the folder before either is requested. The logical path is tried only
// when the request for the path on disk returns false.
bool UserFolderStore::startDownload(const FolderFile& file, const UserFolder& folder) const {
    if (!liesInside(file.url, folder) || !liesInside(file.logicalURL, folder)) return false;
    return resources_.startDownloading(file.url) || resources_.startDownloading(file.logicalURL);
}

bool UserFolderStore::isDownloaded(const fs::path& file, const UserFolder& folder) const {
    if (!liesInside(file, folder)) return false;
    const auto values = resources_.values(file);
    // A reported status decides by itself; the file's presence on disk counts only when there is
    // none.
    if (values && values->downloadingStatus)
        return *values->downloadingStatus == family::DownloadingStatus::current ||
               *values->downloadingStatus == family::DownloadingStatus::downloaded;
    std::error_code error;
    // The error_code overload makes a failed lookup answer false instead of throwing.
    return fs::exists(file, error);
}

}  // namespace tavrel
