#pragma once
// The video tape as a movie: every slot at three times the tape's size with the watermark burned
// in, and the loop's WAV under it as AAC.
//
// Steps of one export (export queue "app.quorvane.tavrel.export"):
//   1. the WAV's length, when there is one
//   2. writeTape: "Tavrel Loop.mp4", one frame per slot up to the audio's end, the last frame
//      held until that end, with the WAV under it as AAC 256 kb/s, encoded between the frames;
//      without a WAV, the silent movie "tavrel-video-<UUID>.mp4"
//   3. the completion, once, on the main queue
// Every file lives in the export's own folder, which goes when the export fails.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Tavrel/video/ExportQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/image/Image.h"
#include "platform/media/MovieWriter.h"

namespace tavrel {
class AudioEngine;
}

namespace tavrel::video {

class VideoLoop;

struct VideoExport {
    enum class FailureKind { writerFailed, emptyTape, noVideoTrack };
    struct Failure {
        FailureKind kind = FailureKind::writerFailed;
        std::string message;  // writerFailed's text
        std::string description() const;
        bool operator==(const Failure&) const = default;
    };
    using Result = std::variant<ExportedMovie, Failure>;
    using Completion = std::function<void(const Result&)>;

    static constexpr int kTimeScale = 240000;
    static constexpr int kScale = 3;
    static constexpr int64_t kAudioBitRate = 256000;
    static constexpr const char* kWatermark = "quorvane:tavrel";

    using Encoding = MovieEncoding;

    // The frame times of a tape, on the 1/240000 timescale: slot i at trunc(i × dt × 240000),
    // dt = the tape's slot stride / sampleRate, stopping at the first slot that reaches `end`
    // (the audio's length, else dt × slotCount). Also returns the end's time value.
    struct Timing {
        std::vector<int64_t> slotTimes;  // index = slot
        int64_t endTime = 0;
    };
    static Timing timing(int64_t slotCount, double sampleRate, std::optional<double> audioSeconds);

    // The encoder's ceiling for a movie of width × height, in bits per second: a calm tape
    // stays below it, a noisy one is held to it.
    static int64_t maxBitRate(int width, int height);

    // The whole export on the calling thread (the export queue); `cancel` is looked at between
    // frames. The result's folder is `folder` on success; on failure the caller drops it.
    static Result run(const std::optional<std::filesystem::path>& wav, const VideoLoop& tape, double sampleRate,
                      std::shared_ptr<media::ExportFolder> folder, const Encoding& encoding = {},
                      const std::atomic<bool>* cancel = nullptr);
    // The movie in `folder` (with `wav` under it when given), or a failure (its partial file
    // removed). A WAV that cannot be read fails the export.
    static std::variant<std::filesystem::path, Failure> writeTape(
        const VideoLoop& tape, const std::optional<std::filesystem::path>& wav, double sampleRate,
        const std::filesystem::path& folder, const Encoding& encoding = {}, const std::atomic<bool>* cancel = nullptr);
    // A transparent width × height picture with the watermark in its bottom-right corner; none
    // when "Micro5-Regular" cannot be loaded.
    static image::ImageRef watermarkImage(int width, int height);
};

// Owns the export queue and the exports in flight; built once in AppServices. Destroying it
// (quitting) cancels an export between frames, waits for it and removes its folder; its
// completion never runs.
class VideoExportService {
public:
    explicit VideoExportService(dispatch::MainQueue& main, VideoExport::Encoding encoding = {});
    VideoExportService(const VideoExportService&) = delete;
    VideoExportService& operator=(const VideoExportService&) = delete;

    // Main thread. Exports `tape` on the export queue with the loop's WAV under it (none: a
    // silent movie) into `folder`, where the WAV lies (none: a fresh one, made on the queue);
    // `completion` runs once, on the main queue. The WAV comes from a LoopAudioWriter.
    void start(std::optional<std::filesystem::path> wav, std::shared_ptr<media::ExportFolder> folder, double sampleRate,
               std::shared_ptr<const VideoLoop> tape, VideoExport::Completion completion);

private:
    ExportQueue queue_;
};

}  // namespace tavrel::video
