// [SECTION] Writing through the movie module
// [SECTION] Export folders
#include "platform/media/MovieWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/media/MovieModule.h"
#include "platform/paths/Paths.h"

namespace tavrel::media {

// ---- [SECTION] Writing through the movie module ----

MovieWriter::MovieWriter(std::unique_ptr<MovieEncoder> encoder) : encoder_(std::move(encoder)) {}
// Defaulted here because the header only forward-declares MovieEncoder, and deleting it through
// the unique_ptr needs the complete type from MovieModule.h.
MovieWriter::~MovieWriter() = default;

std::unique_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& path, std::optional<VideoFormat> video,
                                                 std::optional<AudioFormat> audio, std::string* error) {
    // The first call loads the module and later calls repeat that outcome, so a failed load fails
    // every later create() too, with the loader's text in `error`.
    const MovieModule* module = movieModule(error);
    if (!module) return nullptr;
    auto encoder = module->create(path, video, audio, error);
    if (!encoder) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(encoder)));
}

FramePixels MovieWriter::framePixels() { return encoder_->framePixels(); }

std::string MovieWriter::appendFrame(int64_t time, std::optional<ChangedRows> changed) {
    std::string error = encoder_->appendFrame(time, changed);
    // Counts frames the encoder accepted. Encoding goes on after the return, so a counted frame
    // can still fail, with its error given by a later call.
    if (error.empty()) ++framesWritten_;
    return error;
}

void MovieWriter::setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height) {
    encoder_->setOverlay(bgra, stride, left, top, width, height);
}

std::string MovieWriter::appendTripled(const std::uint8_t* bgra, int width, int height, int stride, int64_t time) {
    std::string error = encoder_->appendTripled(bgra, width, height, stride, time);
    if (error.empty()) ++framesWritten_;
    return error;
}

std::string MovieWriter::finishVideo(std::optional<int64_t> endTime) { return encoder_->finishVideo(endTime); }

std::string MovieWriter::appendAudio(const float* interleaved, int64_t frames) {
    return encoder_->appendAudio(interleaved, frames);
}

std::string MovieWriter::appendSilence(int64_t frames) {
    // Two floats per frame is enough for either channel count; mono input reads only the first
    // half. The buffer is capped at 8192 frames and reused: 20000 frames go out as 8192, 8192 and
    // 3616. Zero frames append nothing and succeed.
    const std::vector<float> zeros(static_cast<size_t>(std::min<int64_t>(frames, 8192)) * 2, 0.0f);
    for (int64_t at = 0; at < frames;) {
        int64_t n = std::min<int64_t>(frames - at, static_cast<int64_t>(zeros.size() / 2));
        std::string error = appendAudio(zeros.data(), n);
        // Chunks before the failing one stay appended.
        if (!error.empty()) return error;
        at += n;
    }
    return {};
}

std::string MovieWriter::finishAudio() { return encoder_->finishAudio(); }

double MovieWriter::audioSeconds() const { return encoder_->audioSeconds(); }

std::string MovieWriter::finish() { return encoder_->finish(); }

// ---- [SECTION] Export folders ----

std::string uuidText() {
    std::random_device device;
    std::array<uint8_t, 16> b{};
    for (auto& x : b) x = static_cast<uint8_t>(device());
    // The high nibble becomes 4, the UUID version for random ones: 0xAB turns into 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits become binary 10, the standard variant, so this byte prints with 8, 9, A or
    // B first: 0xFF turns into 0xBF.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::optional<std::filesystem::path> ExportFolder::root() {
    auto tmp = paths::temporaryDirectory();
    if (!tmp) return std::nullopt;
    return *tmp / "exports";
}

namespace {

// The folder opened and locked; -1 when it cannot be (gone, or another process holds it and
// `wait` is false).
int lockFolder(const std::filesystem::path& folder, bool wait) {
    // A flock belongs to the open file description, so a descriptor inherited across exec would
    // keep the folder locked after this process closed its own.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<ExportFolder> ExportFolder::make(std::string* error) {
    auto parent = root();
    if (!parent) {
        *error = "The temporary folder is unavailable.";
        return std::nullopt;
    }
    // The parent is shared by all exports, so finding it already there is the normal case.
    if (::mkdir(parent->c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "Could not make the export folder: " + std::error_code(errno, std::generic_category()).message();
        return std::nullopt;
    }
    // Another copy's sweep may take the new folder between its mkdir and its lock: one that is
    // gone once locked (no links left) is given up for a fresh one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto folder = *parent / uuidText();
        if (::mkdir(folder.c_str(), 0700) != 0) {
            *error = "Could not make the export folder: " + std::error_code(errno, std::generic_category()).message();
            return std::nullopt;
        }
        // Waits, since a sweep may hold the lock for a moment; -1 here includes a folder swept
        // before it could be opened, and the loop then tries a new name.
        const int fd = lockFolder(folder, true);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return ExportFolder(folder, fd);
        if (fd >= 0) ::close(fd);
    }
    *error = "Could not make the export folder: it was removed as it was made.";
    return std::nullopt;
}

void ExportFolder::sweepStale() {
    auto parent = root();
    if (!parent) return;
    std::error_code ec;
    // When the parent does not exist yet, `ec` takes the error and the loop body never runs.
    for (const auto& entry : std::filesystem::directory_iterator(*parent, ec)) {
        std::error_code ignored;
        if (!entry.is_directory(ignored)) {
            std::filesystem::remove(entry.path(), ignored);
            continue;
        }
        // Held by a running copy (its export, its share sheet): left in place.
        const int fd = lockFolder(entry.path(), false);
        if (fd < 0) continue;
        // Removed with the lock still held, so a make() waiting on this folder gets the lock only
        // afterwards and sees the link count at zero.
        std::filesystem::remove_all(entry.path(), ignored);
        ::close(fd);
    }
}

// The source is left with no descriptor and marked kept, so its destructor neither removes the
// folder nor releases the lock that now belongs here.
ExportFolder::ExportFolder(ExportFolder&& other) noexcept
    : path_(std::move(other.path_)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      kept_(std::exchange(other.kept_, true)) {}

ExportFolder::~ExportFolder() {
    // Removal comes before the close, so the lock covers the folder until it is gone.
    if (!kept_) remove();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void ExportFolder::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // Keeps the destructor from removing a second time; the descriptor stays open until then.
    kept_ = true;
}

}  // namespace tavrel::media
