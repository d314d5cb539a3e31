/*
 * Writes 16-bit WAV files and reads audio files through libsndfile, passing samples as interleaved
 * floats counted in frames. Objects come from the static factories, which return null with the
 * reason in `error`, so each one starts out with an open handle. A writer is created, written to
 * block by block, then closed; close is where a failure to finish the file shows. `error` is
 * written without a null check, so callers must pass one.
 */
#include "platform/audio/AudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths/AtomicFile.h"

namespace tavrel::audio {

AudioFileWriter::AudioFileWriter(SNDFILE* file, int channels, std::string path)
    : file_(file), channels_(channels), path_(std::move(path)) {}

AudioFileWriter::~AudioFileWriter() {
    if (file_) sf_close(file_);
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::createWAV16(const std::string& path, double sampleRate, int channels,
                                                              std::string* error) {
    SF_INFO info{};
    // The fraction is dropped: 44100.5 becomes 44100, and 0.5 becomes 0, which the next check
    // refuses.
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_FILE;
    if (info.samplerate <= 0 || channels <= 0 || !sf_format_check(&info)) {
        *error = "unsupported format (" + std::to_string(info.samplerate) + " Hz, " + std::to_string(channels) +
                 " channels)";
        return nullptr;
    }
    // Opening for writing truncates, so the format is checked first: a refused one leaves an
    // existing file as it was.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = sf_strerror(nullptr);
        return nullptr;
    }
    // Samples beyond full scale become full scale instead of wrapping to the other sign.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(file, channels, path));
}

bool AudioFileWriter::write(const float* interleaved, int64_t frames, std::string* error) {
    if (!file_) {
        *error = "file is closed";
        return false;
    }
    const sf_count_t written = sf_writef_float(file_, interleaved, frames);
    if (written != frames) {
        *error = sf_strerror(file_);
        return false;
    }
    return true;
}

bool AudioFileWriter::close(std::string* error) {
    if (!file_) return true;
    sf_write_sync(file_);
    // The handle is gone after sf_close whatever it returns, so file_ is cleared before the status
    // is looked at; otherwise the destructor would close it a second time.
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        *error = sf_error_number(status);
        return false;
    }
    // sf_write_sync flushes libsndfile's buffers; fsync makes the data durable before a rename.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // The message is taken before ::close, which may change errno.
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

AudioFileReader::AudioFileReader(int fd, SNDFILE* file, int64_t frames, int channels, double sampleRate)
    : fd_(fd), file_(file), frames_(frames), channels_(channels), sampleRate_(sampleRate) {}

AudioFileReader::~AudioFileReader() {
    // The libsndfile handle goes first, as it still works on the descriptor.
    if (file_) sf_close(file_);
    ::close(fd_);
}

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path, std::string* error) {
    struct stat st {};
    std::error_code openError;
    const int fd = paths::openRegularFile(path, &st, &openError);
    if (fd < 0) {
        *error = openError.message();
        return nullptr;
    }
    SF_INFO info{};
    // Not handed over: whether libsndfile closes a descriptor it failed on differs by version.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) {
        *error = sf_strerror(nullptr);
        ::close(fd);
        return nullptr;
    }
    if (info.channels <= 0) {
        sf_close(file);
        ::close(fd);
        *error = "file has no channels";
        return nullptr;
    }
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(fd, file, info.frames, info.channels, info.samplerate));
}

int64_t AudioFileReader::read(float* interleaved, int64_t frames, std::string* error) {
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    // A short count alone is the normal end: 1000 frames read in blocks of 256 give 256 three
    // times, then 232, then 0. Only a short count with an error set becomes -1.
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        *error = sf_strerror(file_);
        return -1;
    }
    return got;
}

}  // namespace tavrel::audio
