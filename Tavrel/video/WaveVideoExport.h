#pragma once
// The wave video: the loop as a movie at 30 frames per second, a title card under an animated
// waveform lit by a heat trail, a playhead sweeping the band once per pass, and the loop's audio
// played 1 to 8 times.
//
// Steps of one export (its own thread, off the main thread):
//   1. passes r (1…8), pass length d (at least 0.1 s), frame count N = round(d × r × 30)
//   2. the title card, once; the export's own heat
//   3. the writer: H.264 8 Mb/s at the orientation's size, AAC 48 kHz stereo 192 kb/s
//   4. two pumps feed it at once, neither more than half a second ahead of the other
//      unfinished one: "tavrel.waveexport.video" draws frame after frame (renderFrame);
//      "tavrel.waveexport.audio" lays pass i of the WAV at d × i, silence in any gap
//   5. progress 0.97; finish; fewer than N frames is a failure
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Tavrel/video/VideoExport.h"
#include "platform/image/Image.h"
#include "platform/media/MovieWriter.h"

namespace tavrel {
class AudioEngine;
class ScrubHeat;
}  // namespace tavrel

namespace tavrel::video {

struct WaveVideoOptions {
    MovieEncoding encoding{};
    const std::atomic<bool>* cancel = nullptr;
    // Tests: refuses the append of a frame, as a failing encoder would.
    std::function<bool(int64_t frame)> refuseFrame{};
};

struct WaveVideoExport {
    enum class Orientation { vertical, horizontal };
    static std::string_view rawValue(Orientation o);
    // "vertical" or "horizontal"; any other text makes none.
    static std::optional<Orientation> orientationFrom(std::string_view raw);

    struct Spec {
        std::string name;  // as typed: untrimmed in the file name, trimmed on the title card
        Orientation orientation = Orientation::vertical;
        std::vector<std::pair<float, float>> wave;  // per-bin peaks (left, right)
        std::filesystem::path audioURL;             // the loop as a WAV
        double duration = 0;                        // seconds of one pass
        int repeats = 1;                            // passes wanted; clamped to 1…8
    };

    enum class FailureKind { writerFailed, noAudio };
    struct Failure {
        FailureKind kind = FailureKind::writerFailed;
        std::string message;  // writerFailed's text
        std::string description() const;
    };

    struct FrameCounter {
        int64_t value = 0;  // the next frame; advanced by the video pump only
    };

    using Progress = std::function<void(double)>;

    static constexpr int kFramesPerSecond = 30;
    static constexpr double kShortestPass = 0.1;
    static constexpr int64_t kVideoBitRate = 8000000;
    static constexpr int64_t kAudioBitRate = 192000;
    static constexpr double kMaxLead = 0.5;  // seconds a pump may run ahead of the other

    static int passes(int repeats);
    static int64_t frameCount(double duration, int repeats);
    static std::pair<int, int> frameSize(Orientation o);
    static int waveBins(Orientation o);
    // The band the waveform fills, in pixels from the top left.
    static image::PixelRect band(Orientation o, int width, int height);
    // The title card's text: the name without spaces and tabs at its ends, else "TAVREL".
    static std::string titleText(std::string_view name);
    // A safe file name for the movie: "/", NUL and control characters become "-"; "", "." and
    // ".." become "Tavrel"; at most 200 bytes, cut on a UTF-8 boundary; then ".mp4".
    static std::string fileName(std::string_view name);

    // The main face's request: the name as given, the loop's peaks at the orientation's bin
    // count, the WAV, one pass's length (`wavSeconds` when above 0, else the engine's loop frames
    // — or its playhead, at least 1 — over its rate) and the plays as given. Main thread.
    static Spec requestSpec(AudioEngine& engine, const std::string& name, Orientation orientation, int repeats,
                            std::filesystem::path wav, std::optional<double> wavSeconds);

    // The picture under every frame; none when the bitmap cannot be made.
    static image::ImageRef titleCard(const Spec& spec, int width, int height);

    // Where renderFrame draws and appends: the writer, or a test's stand-in.
    struct FrameTarget {
        virtual ~FrameTarget() = default;
        virtual media::FramePixels pixels() = 0;  // none (null data): no buffer
        // Presented at frame / 30 s; `changed`: the rows that differ from earlier frames.
        virtual bool append(int64_t frame, media::ChangedRows changed) = 0;
    };
    // Draws frame `counter.value` and appends it. False when i ≥ N or the frame could not be
    // made or appended (the counter stays). Video pump only.
    static bool renderFrame(FrameCounter& counter, int64_t frameCount, ScrubHeat& heat, const Spec& spec,
                            FrameTarget& target, const image::ImageRef& title, int width, int height, double pass,
                            const Progress& progress);

    using Options = WaveVideoOptions;
    // Writes the movie to `output` (replacing a file there). Any thread but the main one.
    static std::variant<std::filesystem::path, Failure> exportMovie(const Spec& spec,
                                                                    const std::filesystem::path& output,
                                                                    const Progress& progress = {},
                                                                    const Options& options = {});
};

// Runs wave-video exports away from the main thread; built once in AppServices. Quitting cancels
// an export between frames, waits for it and removes its folder; its completion never runs.
class WaveVideoExportService {
public:
    using Result = std::variant<ExportedMovie, WaveVideoExport::Failure>;
    using Completion = std::function<void(const Result&)>;

    explicit WaveVideoExportService(dispatch::MainQueue& main, VideoExport::Encoding encoding = {});
    WaveVideoExportService(const WaveVideoExportService&) = delete;
    WaveVideoExportService& operator=(const WaveVideoExportService&) = delete;

    // Main thread. The movie "<name>.mp4" (a safe file name) of a Spec whose WAV (from a
    // LoopAudioWriter) lies in `folder`, written beside it; the completion runs once on the main
    // queue.
    void start(WaveVideoExport::Spec spec, std::shared_ptr<media::ExportFolder> folder, Completion completion,
               WaveVideoExport::Progress progress = {});

private:
    ExportQueue queue_;
};

}  // namespace tavrel::video
