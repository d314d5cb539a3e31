#pragma once
// Whole-file reads and writes that follow the data-safety rules: a write goes to a temporary
// name beside the file, is flushed and renamed over it, so readers see the old file or the
// new one, never a mix; a read refuses files larger than the caller's bound.
//   [x] AtomicFileWriter: temp "<file>.tmp-<pid>-<n>" beside the target, write, fsync,
//       rename, folder fsync; the temp is unlinked on any failure or when abandoned
//   [x] writeFileAtomically: the same for bytes already in memory; Durability::unsynced skips
//       the fsyncs for files that may be lost in a crash but must never be read half-written
//   [x] sweepStaleTemporaries: removes the temps of writers that were killed: no lock on the file
//       (a live writer holds flock on its temp from before it has a name), whatever the pid says
//   [x] openRegularFile: every reader of a file another process could replace opens it here, so
//       a FIFO or a device in its place is refused at once instead of hanging the reader

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrel::paths {

// A file refused before it was read: a FIFO, a device, a socket or a folder.
enum class FileError { notRegular = 1 };
std::error_code make_error_code(FileError error);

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

// Whether a committed file must survive a crash (fsync of the file and its folder), or only
// be whole for every reader (a rewritten diagnostics file: a crash may leave the old one).
enum class Durability { synced, unsynced };

// One file written whole or not at all. Bytes go to a temporary file beside the target, by
// write() or by another writer opening temporaryPath() (an audio file library); commit() makes
// them the target. Destroyed without a successful commit, it removes the temporary file and
// the target is untouched. One thread at a time.
class AtomicFileWriter {
public:
    // Creates the temporary file (exclusively, with `mode`); check error() before writing.
    explicit AtomicFileWriter(std::filesystem::path target, mode_t mode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The first failure, if any; once set, write() and commit() only return it.
    std::error_code error() const { return error_; }
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temp_; }

    std::error_code write(std::string_view bytes);
    // fsync, rename over the target, fsync the folder (unsynced: the rename only). The temporary
    // file is gone afterwards, renamed or removed.
    std::error_code commit(Durability durability = Durability::synced);

private:
    void fail(std::error_code error);
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
    std::error_code error_;
};

// Any thread. Also fsyncs the folder so the rename itself survives a crash (unless unsynced).
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                                    Durability durability = Durability::synced);
// Any thread. Makes a rename into `folder` durable; false when the folder cannot be synced.
bool syncFolder(const std::filesystem::path& folder);
// Removes the "<target>.tmp-<pid>-<n>" files beside `target` that no writer holds locked (a writer
// killed before it could clean up), whatever pid they name; returns how many went. Call it under the
// lock that serialises the target's writers where there is one. Any thread.
int sweepStaleTemporaries(const std::filesystem::path& target);
// Removes "<name>.tmp-<pid>-<n>" files no writer holds in `folder` for every <name> that
// `isTarget` accepts; returns how many went. Same rules as above. Any thread.
int sweepStaleTemporariesIn(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& isTarget);
// A read-only descriptor (O_CLOEXEC) for `path` when it is a regular file. The open itself never
// waits: O_NONBLOCK (cleared again for the reads that follow) and O_NOCTTY, so a FIFO, a device
// or a terminal put in the file's place is refused with FileError::notRegular and never hangs
// or adopts the caller. -1 with `error` set (ENOENT for a missing file) otherwise; `info` is the
// opened file's. The caller closes it. Any thread.
int openRegularFile(const std::filesystem::path& path, struct stat* info, std::error_code* error);
// Any thread.
FileRead readFileBounded(const std::filesystem::path& path, std::size_t maxBytes);
// None when the file does not exist or cannot be examined. Any thread.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

}  // namespace tavrel::paths

template <>
struct std::is_error_code_enum<tavrel::paths::FileError> : std::true_type {};
