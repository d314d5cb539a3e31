#pragma once
// Movies through FFmpeg: an MP4 with one H.264 video stream and one AAC audio stream. FFmpeg lives
// in a module of its own (MovieModule.h), loaded by the first movie written; when it cannot be
// loaded, create() says so in its error text.
//
// [x] MovieWriter: MP4 mux; libx264 H.264 (yuv420p through libyuv from BGRA frames the
//     caller draws in place); FFmpeg's native AAC from float samples at any rate (libswresample)
// [x] frame times on the caller's timescale; the last frame lasts until a given end
// [x] frames that differ from earlier ones in a few rows: only those rows are converted
// [x] pictures at a third of the movie's size, converted small and scaled as YUV, with an overlay
// [x] ExportFolder: one private folder per export under the temporary directory
// [ ] reading movies back: tests use ffprobe and ffmpeg
//
// Errors are texts naming what failed; the empty text is success.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrel::media {

struct VideoFormat {
    int width = 0, height = 0;  // even; the encoder's 4:2:0 wants it
    int timeScale = 240000;     // ticks per second of the frame times
    double frameRate = 24;      // a hint for the rate control
    int64_t bitRate = 0;        // bits per second; 0: the encoder's own quality default
    // With the quality default: the most bits per second it may spend (0: no ceiling).
    int64_t maxBitRate = 0;
    std::string preset = "veryfast";
    int threads = 2;
};

struct AudioFormat {
    int inputRate = 48000;  // of the samples appended
    int inputChannels = 2;  // 1 or 2; mono goes to both sides
    int outputRate = 48000;
    int64_t bitRate = 192000;
};

// A BGRA picture owned by the writer: premultiplied rows `stride` bytes apart.
struct FramePixels {
    std::uint8_t* data = nullptr;
    int width = 0, height = 0, stride = 0;
    // It holds a frame appended earlier, as the caller drew it: a caller whose frames differ in
    // a few rows only may redraw just those.
    bool holdsEarlierFrame = false;
};

// Rows [top, bottom) of a frame: the only ones in which it differs from every frame appended
// before it.
struct ChangedRows {
    int top = 0, bottom = 0;
};

class MovieEncoder;

class MovieWriter {
public:
    // Creates `path` (replacing a file there). Null with `error` set when the file, a stream or
    // an encoder cannot be set up.
    static std::unique_ptr<MovieWriter> create(const std::filesystem::path& path, std::optional<VideoFormat> video,
                                               std::optional<AudioFormat> audio, std::string* error);
    ~MovieWriter();  // an unfinished movie is closed as it stands; finish() to learn about failures
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Video: one thread at a time. The picture to draw the next frame into; it may hold an
    // earlier frame (holdsEarlierFrame says so), so draw every pixel that is not already right.
    FramePixels framePixels();
    // Hands the drawn picture to the encoder, presented at `time` ticks (after the previous
    // frame's time), and returns while it is converted and encoded: an encoder failure shows at
    // the next appendFrame or at finishVideo. With `changed`, only those rows are converted
    // where the writer still holds an earlier frame's conversion.
    std::string appendFrame(int64_t time, std::optional<ChangedRows> changed = std::nullopt);
    // A premultiplied BGRA picture of the movie's size, painted only in `width` × `height` pixels
    // at (left, top), laid over every frame appendTripled gives from now on. Before the first
    // frame. The writer keeps what it needs.
    void setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height);
    // Like appendFrame, for a premultiplied BGRA picture (`width` × `height`, the caller's until
    // this returns) at three times its size, scaled bilinearly about pixel centres: it is
    // converted at its own size and its planes scaled, far cheaper than drawing it tripled.
    // The movie must be exactly three times the picture's size.
    std::string appendTripled(const std::uint8_t* bgra, int width, int height, int stride, int64_t time);
    // The last frame lasts until `endTime` ticks (none: one frame's length). Flushes the encoder.
    std::string finishVideo(std::optional<int64_t> endTime = std::nullopt);
    int64_t framesWritten() const { return framesWritten_; }

    // Audio: one thread at a time, may run beside the video thread. Interleaved floats.
    std::string appendAudio(const float* interleaved, int64_t frames);
    // `frames` of silence.
    std::string appendSilence(int64_t frames);
    std::string finishAudio();
    // Seconds of audio appended so far (at the output rate).
    double audioSeconds() const;

    // Writes the index after both streams finished. Once.
    std::string finish();

private:
    explicit MovieWriter(std::unique_ptr<MovieEncoder> encoder);
    std::unique_ptr<MovieEncoder> encoder_;
    int64_t framesWritten_ = 0;
};

// One export's own folder, <temporary>/exports/<uuid>/ (0700), so a file in a share sheet is
// never replaced or removed by a later export. The folder goes with remove() or when the
// object is destroyed unless keep() was called. While the object lives it holds a lock on the
// folder (flock on the directory), so another running copy of the app leaves it alone.
class ExportFolder {
public:
    // None with `error` set when the folder cannot be made.
    static std::optional<ExportFolder> make(std::string* error);
    // Removes every export folder that no running copy of the app holds: those left by an
    // earlier run, and kept ones whose object is gone. At start, before any export.
    static void sweepStale();
    // The parent of every export folder; none when the temporary directory is unavailable.
    static std::optional<std::filesystem::path> root();

    ExportFolder(ExportFolder&& other) noexcept;
    ExportFolder& operator=(ExportFolder&&) = delete;
    ~ExportFolder();

    const std::filesystem::path& path() const { return path_; }
    // The folder outlives this object (its file went to a share sheet).
    void keep() { kept_ = true; }
    void remove();

private:
    ExportFolder(std::filesystem::path path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}
    std::filesystem::path path_;
    int lockFd_ = -1;  // the folder, opened and flocked for as long as this object lives
    bool kept_ = false;
};

// A fresh random UUID, upper-case hyphenated text.
std::string uuidText();

}  // namespace tavrel::media
