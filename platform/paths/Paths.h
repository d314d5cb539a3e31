#pragma once
// Paths layer: where the app keeps its files on Linux.
//   [x] Documents: $XDG_DATA_HOME/app.quorvane.tavrel/Documents
//   [x] App Group container: $XDG_DATA_HOME/quorvane/<group id>
//   [x] preferences (the standard defaults store): $XDG_CONFIG_HOME/app.quorvane.tavrel
//   [x] caches: $XDG_CACHE_HOME (the caller adds its folder)
//   [x] temporary: a private 0700 directory per user, owner and type checked
//   [x] a root that tests set in place of the environment
// XDG_DATA_HOME defaults to ~/.local/share, XDG_CONFIG_HOME to ~/.config and XDG_CACHE_HOME to
// ~/.cache. Directories are created on demand; a directory that cannot be made is reported as
// one line on stdout.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrel::paths {

inline constexpr std::string_view kAppID = "app.quorvane.tavrel";
inline constexpr std::string_view kAppGroupID = "group.app.quorvane.shared";

// All: any thread.
std::filesystem::path dataHome();
std::filesystem::path configHome();
std::filesystem::path cacheHome();  // XDG_CACHE_HOME, else ~/.cache
std::filesystem::path documentsDirectory();
std::filesystem::path preferencesDirectory();
// None when `groupID` is not a single path component or the folder cannot be made.
std::optional<std::filesystem::path> appGroupContainer(std::string_view groupID = kAppGroupID);
// None when the directory cannot be made private to this user (it exists with another
// owner, or is a symlink or not a directory).
std::optional<std::filesystem::path> temporaryDirectory();

// Tests: everything above lives under `root` (root/data, root/config, root/cache, root/tmp) instead of
// the environment; an empty path goes back to the environment. Set before other threads run.
void setRootForTesting(const std::filesystem::path& root);

// A name read from outside that is about to become a path component: not empty, not "." or
// "..", no "/" and no NUL.
bool isSingleComponent(std::string_view name);

// Where a file that failed to decode is kept: "<file>.corrupt-20240501T120000Z", with "-2",
// "-3"… when that name is taken.
std::filesystem::path corruptAsideName(const std::filesystem::path& file);

}  // namespace tavrel::paths
