/*
 * Copies a regular file through a temporary one that takes the destination's place only on commit,
 * and holds flock locks on files. A copy runs through open, size check, sweep, block copy, time
 * stamping and commit; the first step to fail once the source is accepted fills one error string,
 * and the later steps are skipped while it holds text. A lock is taken in the constructor, and the
 * descriptor alone records whether it is held.
 */
#include "Tavrel/family/FamilyFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/paths/AtomicFile.h"

namespace tavrel::family {

namespace {

// Reads errno, so it must run before another library call can overwrite it.
std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Copies into the writer's temporary file; empty on success.
std::string copyInto(int from, paths::AtomicFileWriter& to, std::uint64_t maxBytes) {
    std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(from, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError("read");
        if (n == 0) return {};
        // Counted before the write, so the block that crosses the limit is never written; a file
        // of exactly maxBytes passes.
        total += static_cast<std::uint64_t>(n);
        // Checked while reading too: the file may grow after fstat.
        if (total > maxBytes) return "larger than " + std::to_string(maxBytes) + " bytes";
        if (const std::error_code error = to.write({block.data(), static_cast<std::size_t>(n)}))
            return "write: " + error.message();
    }
}

}  // namespace

CopyResult copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& destination,
                              std::uint64_t maxBytes, bool keepModified) {
    struct stat info {};
    std::error_code openError;
    const int from = paths::openRegularFile(source, &info, &openError);
    if (from < 0) return {false, source.string() + ": " + openError.message()};
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        ::close(from);
        return {false, source.string() + ": larger than " + std::to_string(maxBytes) + " bytes"};
    }
    std::string error;

    // What a copy killed half way left beside the destination goes first; it may be large.
    paths::sweepStaleTemporaries(destination);
    paths::AtomicFileWriter to(destination);
    if (to.error()) error = destination.string() + ": " + to.error().message();
    if (error.empty()) error = copyInto(from, to, maxBytes);
    ::close(from);
    if (error.empty() && keepModified) {
        // Set after the copy, because writing renews the modification time. The values are those
        // read when the source was opened.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::utimensat(AT_FDCWD, to.temporaryPath().c_str(), times, 0) != 0) error = lastError("utimensat");
    }
    if (error.empty())
        if (const std::error_code committed = to.commit()) error = "rename: " + committed.message();
    if (!error.empty()) return {false, error};  // the writer removes its temporary file
    return {true, {}};
}

FileLock::FileLock(const std::filesystem::path& file, Mode mode) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        errorNumber_ = errno;
        error_ = lastError(file.string());
        return;
    }
    int result;
    do {
        // A signal can end the wait without the lock, so EINTR asks again.
        result = ::flock(fd_, LOCK_EX | (mode == Mode::tryOnce ? LOCK_NB : 0));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        errorNumber_ = errno;
        error_ = errno == EWOULDBLOCK ? "held by another process" : lastError("flock");
        ::close(fd_);
        // held() looks at fd_ alone, so a file opened but not locked must go back to -1; this also
        // keeps the destructor from closing the number twice.
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace tavrel::family
