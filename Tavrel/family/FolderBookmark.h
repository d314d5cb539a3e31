#pragma once
// A bookmark that leads back to a folder the user picked: on Linux the folder's path (its raw
// bytes, Base64) with the device and inode it had, as compact JSON
// {"v":1,"path":"<base64>","dev":N,"ino":N}. It does not follow a moved folder: a path that no
// longer exists fails, and one that now names another file (other device or inode) is stale.
//   [x] made from the canonical path (realpath), so links in the picked path are resolved once
//   [x] read strictly and bounded: it comes from the family suite, which sibling apps write
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel::family {

struct FolderBookmark {
    std::string path;  // absolute, raw bytes
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderBookmark&) const = default;
};

inline constexpr std::size_t kMaxBookmarkBytes = 16u << 10;

// None when the folder cannot be found (realpath or stat fails). Any thread.
std::optional<std::vector<std::uint8_t>> makeBookmark(const std::filesystem::path& folder);
std::vector<std::uint8_t> encodeBookmark(const FolderBookmark& bookmark);
// None unless the bytes are a version-1 bookmark with an absolute path free of NUL bytes.
std::optional<FolderBookmark> decodeBookmark(std::span<const std::uint8_t> bytes);

struct ResolvedBookmark {
    std::filesystem::path url;
    bool stale = false;
};
// None when the bytes do not decode or the path cannot be examined. Any thread.
std::optional<ResolvedBookmark> resolveBookmark(std::span<const std::uint8_t> bytes);

}  // namespace tavrel::family
