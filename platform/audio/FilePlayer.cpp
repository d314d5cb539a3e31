#include "platform/audio/FilePlayer.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/audio/RtAudioStream.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel::audio {

namespace {

constexpr int64_t kBlockFrames = 4096;
constexpr auto kRefillInterval = std::chrono::milliseconds(10);

float finiteOrSilence(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// ---- [SECTION] Outputs

OutputOpener systemOutput() {
    return [](double fileRate, std::string* error) -> std::unique_ptr<Stream> {
        std::string failures;
        bool realDevice = false;
        for (const char* api : {"jack", "pulse", "alsa"}) {
            const std::optional<RtAudioProbe> probe = probeRtAudio(api, fileRate, std::nullopt);
            if (!probe) continue;
            // PulseAudio always lists a device, server or not; JACK and ALSA only real ones.
            if (std::strcmp(api, "pulse") != 0) realDevice = true;
            StreamRequest request;
            request.sampleRate = probe->sampleRate;
            request.bufferFrames = 512;
            request.inputEnabled = false;
            request.streamName = "Tavrel Preview";
            std::string why;
            if (std::unique_ptr<Stream> stream = openRtAudioStream(api, request, &why)) return stream;
            failures += (failures.empty() ? "" : "; ") + std::string(api) + ": " + why;
        }
        if (realDevice) {
            *error = "no audio output opened (" + failures + ")";
            return nullptr;
        }
        StreamRequest request;
        request.sampleRate = fileRate > 0 ? fileRate : 48000.0;
        request.inputEnabled = false;
        return openNullStream(request);
    };
}

SteppedOutput::SteppedOutput(double rate) {
    api = "manual";
    deviceName = "stepped output";
    sampleRate = rate;
}

bool SteppedOutput::start(StreamClient* client, std::string*) {
    std::lock_guard lock(mutex_);
    client_ = client;
    return true;
}

void SteppedOutput::stop() {
    std::lock_guard lock(mutex_);
    client_ = nullptr;
}

void SteppedOutput::step(uint32_t frames, float* outL, float* outR) {
    std::lock_guard lock(mutex_);
    scratch_.assign(2 * static_cast<std::size_t>(frames), 0.0f);
    float* outs[2] = {outL ? outL : scratch_.data(), outR ? outR : scratch_.data() + frames};
    if (client_)
        client_->process(nullptr, 0, outs, frames);
    else {
        std::fill_n(outs[0], frames, 0.0f);
        std::fill_n(outs[1], frames, 0.0f);
    }
}

// ---- [SECTION] Opening

std::unique_ptr<FilePlayer> FilePlayer::open(const std::string& path, const OutputOpener& output, std::string* error) {
    std::unique_ptr<FilePlayer> p(new FilePlayer());
    struct stat st {};
    std::error_code openError;
    p->fd_ = paths::openRegularFile(path, &st, &openError);
    if (p->fd_ < 0) {
        *error = openError == paths::FileError::notRegular ? "\"" + path + "\" is not a regular file"
                                                           : "\"" + path + "\": " + openError.message();
        return nullptr;
    }

    SF_INFO info{};
    // The descriptor stays ours (closed in the destructor), whether or not libsndfile takes it.
    p->file_ = sf_open_fd(p->fd_, SFM_READ, &info, SF_FALSE);
    if (!p->file_) {
        *error = "\"" + path + "\": " + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        *error = "\"" + path + "\" holds no audio";
        return nullptr;
    }
    p->fileRate_ = info.samplerate;
    p->channels_ = info.channels;
    p->fileFrames_ = info.frames;

    p->stream_ = output(p->fileRate_, error);
    if (!p->stream_) return nullptr;
    if (p->stream_->sampleRate != p->fileRate_) {
        int status = 0;
        p->resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &status);
        if (!p->resampler_) {
            *error = std::string("resampler: ") + src_strerror(status);
            return nullptr;
        }
    }
    p->readBlock_.assign(static_cast<std::size_t>(kBlockFrames * p->channels_), 0.0f);
    p->stereoBlock_.assign(static_cast<std::size_t>(2 * kBlockFrames), 0.0f);
    p->resampled_.assign(static_cast<std::size_t>(2 * kBlockFrames), 0.0f);
    p->ring_.assign(2 * static_cast<std::size_t>(kRingFrames), 0.0f);
    // The first ring's worth now: the stream has something the moment it starts.
    p->fill();
    return p;
}

FilePlayer::~FilePlayer() {
    stop();
    stream_.reset();
    if (resampler_) src_delete(resampler_);
    if (file_) sf_close(file_);
    if (fd_ >= 0) ::close(fd_);
}

// ---- [SECTION] Playing

bool FilePlayer::play(std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (started_) {
        *error = "the player already played";
        return false;
    }
    started_ = true;
    if (!stream_->start(this, error)) return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void FilePlayer::stop() {
    if (stream_) stream_->stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FilePlayer::run() {
    for (;;) {
        fill();
        if (drained_.load(std::memory_order_acquire)) {
            if (onFinished_) onFinished_();
            return;
        }
        // The stream's callback never wakes anyone (it is real-time): the decoder looks again
        // at this interval, well inside the ring's second of audio.
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, kRefillInterval, [this] { return stopping_; })) return;
    }
}

// ---- [SECTION] Decoding (player thread)

void FilePlayer::fill() {
    while (!decoded_.load(std::memory_order_relaxed) && decodeBlock()) {}
}

// One step of decoding: reads a block when none is pending, then moves what fits into the ring.
// False when nothing moved (the ring is full, or the file is done).
bool FilePlayer::decodeBlock() {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t space = kRingFrames - (w - read_.load(std::memory_order_acquire));
    if (space == 0) return false;
    if (stereoPending_ == 0 && !fileAtEnd_) readStereoBlock();
    Produced produced;
    if (!(resampler_ ? takeResampled(space, produced) : takeAsIs(space, produced))) return false;
    for (std::size_t f = 0; f < produced.count; ++f) {
        const std::size_t at = static_cast<std::size_t>((w + f) % kRingFrames);
        ring_[2 * at] = produced.frames[2 * f];
        ring_[2 * at + 1] = produced.frames[2 * f + 1];
    }
    write_.store(w + produced.count, std::memory_order_release);
    return true;
}

// The file's next block into stereoBlock_, finite, mono doubled; or the file's end noted.
void FilePlayer::readStereoBlock() {
    const sf_count_t n = sf_readf_float(file_, readBlock_.data(), kBlockFrames);
    if (n <= 0) {
        fileAtEnd_ = true;
        return;
    }
    for (sf_count_t f = 0; f < n; ++f) {
        const float* src = &readBlock_[static_cast<std::size_t>(f * channels_)];
        const float l = finiteOrSilence(src[0]);
        const float r = channels_ > 1 ? finiteOrSilence(src[1]) : l;
        stereoBlock_[2 * f] = l;
        stereoBlock_[2 * f + 1] = r;
    }
    stereoPending_ = static_cast<std::size_t>(n);
    stereoOffset_ = 0;
}

// The pending frames as they are, as many as fit in `space`; false once the file is done.
bool FilePlayer::takeAsIs(uint64_t space, Produced& out) {
    out.count = std::min<std::size_t>(stereoPending_, space);
    out.frames = &stereoBlock_[2 * stereoOffset_];
    stereoOffset_ += out.count;
    stereoPending_ -= out.count;
    if (out.count == 0 && fileAtEnd_) {
        decoded_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

// The pending frames through the resampler, at most `space` out; false once the file is done,
// the resampler failed, or it needs more input than there is yet.
bool FilePlayer::takeResampled(uint64_t space, Produced& out) {
    SRC_DATA data{};
    data.data_in = &stereoBlock_[2 * stereoOffset_];
    data.input_frames = static_cast<long>(stereoPending_);
    data.data_out = resampled_.data();
    data.output_frames = static_cast<long>(std::min<uint64_t>(space, resampled_.size() / 2));
    data.end_of_input = fileAtEnd_ && stereoPending_ == 0;
    data.src_ratio = stream_->sampleRate / fileRate_;
    if (src_process(resampler_, &data) != 0) {
        decoded_.store(true, std::memory_order_release);  // play what there is, then finish
        return false;
    }
    stereoOffset_ += static_cast<std::size_t>(data.input_frames_used);
    stereoPending_ -= static_cast<std::size_t>(data.input_frames_used);
    out.frames = resampled_.data();
    out.count = static_cast<std::size_t>(data.output_frames_gen);
    if (out.count == 0 && data.end_of_input) {
        decoded_.store(true, std::memory_order_release);
        return false;
    }
    return !(out.count == 0 && data.input_frames_used == 0 && !fileAtEnd_ && stereoPending_ > 0);
}

// ---- [SECTION] The stream's callback
// Real-time: no allocation, no lock, no logging. Copies what the ring holds and pads with
// silence; notes the end once the decoder is done and the ring ran dry.
void FilePlayer::process(const float* const*, int, float* const* out, uint32_t frames) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t available = write_.load(std::memory_order_acquire) - r;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, available));
    for (uint32_t f = 0; f < n; ++f) {
        const std::size_t at = static_cast<std::size_t>((r + f) % kRingFrames);
        out[0][f] = ring_[2 * at];
        out[1][f] = ring_[2 * at + 1];
    }
    for (uint32_t f = n; f < frames; ++f) out[0][f] = out[1][f] = 0.0f;
    read_.store(r + n, std::memory_order_release);
    played_.store(played_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    if (n < frames && decoded_.load(std::memory_order_acquire) && write_.load(std::memory_order_acquire) == r + n)
        drained_.store(true, std::memory_order_release);
}

}  // namespace tavrel::audio
