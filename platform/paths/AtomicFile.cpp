#include "platform/paths/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace tavrel::paths {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

FileStamp stampFrom(const struct stat& info) {
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tavrel.file"; }
    std::string message(int) const override { return "not a regular file"; }
};

// A new file at `path`, created exclusively and already holding its writer's lock: made unnamed
// and linked in once locked where the file system allows, else created and then locked (a sweep
// that comes between the two may take it, and the writer's commit then fails).
int createLocked(const std::filesystem::path& path, mode_t mode) {
    const int unnamed =
        ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (unnamed >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        if (::flock(unnamed, LOCK_EX | LOCK_NB) == 0 &&
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        const int error = errno;
        ::close(unnamed);
        if (error == EEXIST) {
            errno = error;
            return -1;
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

}  // namespace

std::error_code make_error_code(FileError error) {
    static const FileErrorCategory category;
    return {static_cast<int>(error), category};
}

// [SECTION] Reading files that may have been replaced

int openRegularFile(const std::filesystem::path& path, struct stat* info, std::error_code* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = lastError();
        return -1;
    }
    if (::fstat(fd, info) != 0) {
        *error = lastError();
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info->st_mode)) {
        *error = FileError::notRegular;
        ::close(fd);
        return -1;
    }
    // Reads of a regular file ignore O_NONBLOCK today; cleared so a file system that does not
    // (FUSE, NFS) still gives whole reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// [SECTION] Atomic writer

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, mode_t mode) : target_(std::move(target)) {
    static std::atomic<unsigned> counter{0};
    temp_ = target_.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // The lock tells a sweep the writer lives; the pid in the name cannot (in a pid namespace
    // every launch has the same one). The file gets its name only once it is locked, so no sweep
    // ever finds it unlocked while its writer lives.
    fd_ = createLocked(temp_, mode);
    if (fd_ < 0) {
        error_ = lastError();
        temp_.clear();  // not ours: never unlink it
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFileWriter::fail(std::error_code error) {
    if (!error_) error_ = error;
}

std::error_code AtomicFileWriter::write(std::string_view bytes) {
    if (error_) return error_;
    if (committed_) return std::make_error_code(std::errc::bad_file_descriptor);
    if (!writeAll(fd_, bytes)) fail(lastError());
    return error_;
}

std::error_code AtomicFileWriter::commit(Durability durability) {
    if (error_ || committed_) return error_;
    const bool sync = durability == Durability::synced;
    // The temporary file may have been written through its path by another library: fsync on
    // our descriptor flushes the file whoever wrote it.
    if (sync && ::fsync(fd_) != 0) fail(lastError());
    if (::close(fd_) != 0) fail(lastError());
    fd_ = -1;
    if (!error_ && ::rename(temp_.c_str(), target_.c_str()) != 0) fail(lastError());
    if (error_) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return error_;
    }
    committed_ = true;
    if (sync) syncFolder(target_.parent_path());
    return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                    Durability durability) {
    AtomicFileWriter writer(path, mode);
    writer.write(bytes);
    return writer.commit(durability);
}

namespace {

// The pid of "<name>.tmp-<pid>-<n>" with `name` set, or 0 when `file` is not such a name.
pid_t temporaryWriterPid(std::string_view file, std::string_view* name) {
    const auto marker = file.rfind(".tmp-");
    if (marker == 0 || marker == std::string_view::npos) return 0;
    const std::string_view rest = file.substr(marker + 5);
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
    const auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = rest.substr(0, dash);
    if (!digits(pid) || !digits(rest.substr(dash + 1)) || pid.size() > 9) return 0;
    *name = file.substr(0, marker);
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Unlinks the temp at `path` when no writer holds its lock; the lock is kept until the name is
// gone, and the name must still be the file we locked.
bool removeUnlockedTemporary(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return false;
    struct stat opened {
    }, named{};
    bool removed = false;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

int sweepStaleTemporariesIn(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& isTarget) {
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string file = entry.path().filename().string();
        std::string_view name;
        const pid_t pid = temporaryWriterPid(file, &name);
        // Decided by the writer's lock alone: a pid from another namespace, or this launch's own
        // pid reused after a kill, says nothing about whether its writer lives.
        if (pid <= 0 || !isTarget(name)) continue;
        if (removeUnlockedTemporary(entry.path())) ++removed;
    }
    return removed;
}

int sweepStaleTemporaries(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    return sweepStaleTemporariesIn(target.parent_path(), [&](std::string_view n) { return n == name; });
}

bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

FileRead readFileBounded(const std::filesystem::path& path, std::size_t maxBytes) {
    FileRead result;
    struct stat info {};
    const int fd = openRegularFile(path, &info, &result.error);
    if (fd < 0) {
        result.status = result.error == std::errc::no_such_file_or_directory ? ReadStatus::missing : ReadStatus::failed;
        return result;
    }
    result.stamp = stampFrom(info);
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        result.status = ReadStatus::tooLarge;
        ::close(fd);
        return result;
    }
    // Read one byte past the bound: a file that grows while we read is still caught.
    result.bytes.resize(std::min(maxBytes + 1, static_cast<std::size_t>(info.st_size) + 4096));
    std::size_t filled = 0;
    for (;;) {
        if (filled == result.bytes.size()) {
            if (filled > maxBytes) break;
            result.bytes.resize(std::min(maxBytes + 1, filled * 2));
        }
        const ssize_t n = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = lastError();
            ::close(fd);
            result.bytes.clear();
            return result;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    result.bytes.resize(filled);
    result.status = filled > maxBytes ? ReadStatus::tooLarge : ReadStatus::ok;
    if (result.status == ReadStatus::tooLarge) result.bytes.clear();
    return result;
}

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stampFrom(info);
}

}  // namespace tavrel::paths
