#pragma once
// A file player for previews: one audio file on an output-only stream of its own, independent
// of the looper's device.
//   [x] regular files only: opened by paths::openRegularFile, then sf_open_fd, so a
//       FIFO or a device never blocks the caller
//   [x] any format libsndfile reads; mono and more than two channels become stereo
//   [x] decoding on a thread of its own into a lock-free ring; the stream's callback only copies
//   [x] libsamplerate when the file's rate is not the stream's
//   [x] output through RtAudio: JACK (a client "Tavrel Preview"), PulseAudio, ALSA; the null
//       device when none of them opens and no real device is there
//   [x] an end-of-file callback, once, on the player's thread after the last frame was played
//   [x] stop() and the destructor join the player's thread: afterwards no callback runs
//   [ ] seeking, pausing, volume (a preview plays from the start to the end)
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/OutputOpener.h"
#include "platform/audio/Stream.h"

struct sf_private_tag;
struct SRC_STATE_tag;

namespace tavrel::audio {

// JACK, PulseAudio, ALSA, in that order; the null device when none opens and neither JACK nor
// ALSA offers an output device. A device that is there but refuses (held by another program)
// fails with its error.
OutputOpener systemOutput();

// A stream a test steps buffer by buffer; nothing plays unless the test calls step().
class SteppedOutput final : public Stream {
public:
    explicit SteppedOutput(double rate = 48000.0);
    bool start(StreamClient* client, std::string* error) override;
    void stop() override;
    bool healthy() const override { return true; }
    bool inputPresent() const override { return true; }
    // Test thread: one buffer through the player (silence while stopped). Null outputs discard.
    void step(uint32_t frames, float* outL = nullptr, float* outR = nullptr);

private:
    std::mutex mutex_;  // the test thread steps while the main thread may stop
    StreamClient* client_ = nullptr;
    std::vector<float> scratch_;
};

class FilePlayer final : private StreamClient {
public:
    // Frames of output the ring holds, decoded ahead of the stream.
    static constexpr uint32_t kRingFrames = 1u << 16;

    // main thread. Opens the file and the output, and decodes the first ring's worth. Null with
    // `error` set when the file is missing, not a regular file, not audio libsndfile reads, or
    // no output opens.
    static std::unique_ptr<FilePlayer> open(const std::string& path, const OutputOpener& output, std::string* error);
    ~FilePlayer() override;  // stops
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    // main thread, before play(). Runs on the player's thread once the last frame was played.
    void setOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }
    // main thread. Starts the output from the file's first frame; false (with `error`) when the
    // stream does not start or the player already played.
    bool play(std::string* error = nullptr);
    // main thread. Idempotent; once it returns neither the stream's callback nor the finish
    // callback runs.
    void stop();

    double fileSampleRate() const { return fileRate_; }
    double outputSampleRate() const { return stream_->sampleRate; }
    const std::string& outputAPI() const { return stream_->api; }  // "jack", "pulse", "alsa", "null"
    int64_t fileFrames() const { return fileFrames_; }
    // Output frames the stream has taken from the file so far. Any thread.
    int64_t playedFrames() const { return played_.load(std::memory_order_relaxed); }
    // Whether the last frame has been played. Any thread.
    bool finished() const { return drained_.load(std::memory_order_acquire); }

private:
    FilePlayer() = default;
    // Player thread (and open()): decodes until the ring is full or the file is done.
    void fill();
    bool decodeBlock();
    // The steps of decodeBlock.
    struct Produced {
        const float* frames = nullptr;  // interleaved stereo at the output's rate
        std::size_t count = 0;
    };
    void readStereoBlock();
    bool takeAsIs(uint64_t space, Produced& out);
    bool takeResampled(uint64_t space, Produced& out);
    void run();
    // Stream thread: real-time, copies from the ring only.
    void process(const float* const* in, int inputChannels, float* const* out, uint32_t frames) override;

    int fd_ = -1;
    sf_private_tag* file_ = nullptr;
    SRC_STATE_tag* resampler_ = nullptr;
    std::unique_ptr<Stream> stream_;
    double fileRate_ = 0;
    int channels_ = 0;
    int64_t fileFrames_ = 0;
    std::function<void()> onFinished_;

    // Decoder state: written by open() and then only by the player's thread.
    std::vector<float> readBlock_;    // interleaved, the file's channels
    std::vector<float> stereoBlock_;  // interleaved stereo at the file's rate
    std::vector<float> resampled_;    // interleaved stereo at the output's rate
    std::size_t stereoPending_ = 0;   // frames of stereoBlock_ not yet given to the resampler
    std::size_t stereoOffset_ = 0;    // first pending frame in stereoBlock_
    bool fileAtEnd_ = false;

    // The ring: interleaved stereo frames. write_ is advanced by the decoder, read_ by the
    // stream; each side reads the other's with acquire.
    std::vector<float> ring_;
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<bool> decoded_{false};  // set by the decoder once the last frame is in the ring
    std::atomic<bool> drained_{false};  // set by the stream once it played the last frame
    std::atomic<int64_t> played_{0};    // written by the stream

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    bool started_ = false;   // main thread
};

}  // namespace tavrel::audio
