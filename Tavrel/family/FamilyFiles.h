#pragma once
// File steps the registry and the take library share: a whole-or-nothing copy of a file that may
// come from outside, and an advisory lock between processes.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrel::family {

struct CopyResult {
    bool ok = false;
    std::string error;  // what failed, when not ok
    explicit operator bool() const { return ok; }
};

// Copies `source` to `destination` through a temporary file beside it (write, fsync, rename, folder
// fsync), so `destination` is the old file or the whole new one. Only a regular file is copied (a
// FIFO or a device would hang or never end), and only up to `maxBytes`. With `keepModified` the copy
// gets the source's modification time. Any thread.
CopyResult copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& destination,
                              std::uint64_t maxBytes, bool keepModified);

// flock on a lock file (created if missing), released when destroyed. Any thread; one holder per
// object, and two objects on the same file exclude each other even within one process.
class FileLock {
public:
    enum class Mode { wait, tryOnce };
    FileLock(const std::filesystem::path& file, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why it is not held, and its errno (EWOULDBLOCK: another process holds it).
    const std::string& error() const { return error_; }
    int errorNumber() const { return errorNumber_; }

private:
    int fd_ = -1;
    std::string error_;
    int errorNumber_ = 0;
};

}  // namespace tavrel::family
