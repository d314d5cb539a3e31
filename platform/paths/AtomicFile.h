#pragma once
// Whole-file reads and writes that follow the data-safety rules: a write goes to a temporary
// name beside the file, is flushed and renamed over it, so readers see the old file or the
// new one, never a mix; a read refuses files larger than the caller's bound.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrel::paths {

// Tells one version of a file from another: a rename gives a new inode, a rewrite in place a
// new size or modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

enum class ReadStatus { ok, missing, tooLarge, failed };

struct FileRead {
    ReadStatus status = ReadStatus::failed;
    std::string bytes;
    FileStamp stamp;        // of the file that was read (status ok or tooLarge)
    std::error_code error;  // status failed
};

// Any thread. Also fsyncs the folder so the rename itself survives a crash.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
// Any thread. Makes a rename into `folder` durable; false when the folder cannot be synced.
bool syncFolder(const std::filesystem::path& folder);
// Any thread.
FileRead readFileBounded(const std::filesystem::path& path, std::size_t maxBytes);
// None when the file does not exist or cannot be examined. Any thread.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

}  // namespace tavrel::paths
