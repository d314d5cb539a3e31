// [SECTION] Failures and timing
// [SECTION] Watermark
// [SECTION] Tape writer
// [SECTION] The entry
// [SECTION] The service
#include "Tavrel/video/VideoExport.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/video/VideoLoop.h"
#include "Tavrel/video/WaveVideoExport.h"
#include "platform/audio/AudioFile.h"
#include "platform/image/Text.h"

namespace tavrel::video {

namespace fs = std::filesystem;

// ---- [SECTION] Failures and timing ----

std::string VideoExport::Failure::description() const {
    switch (kind) {
        case FailureKind::emptyTape: return "Nothing recorded to export.";
        case FailureKind::noVideoTrack: return "Export produced no video.";
        case FailureKind::writerFailed: break;
    }
    return message;
}

namespace {
VideoExport::Failure writerFailed(std::string message) {
    return {VideoExport::FailureKind::writerFailed, std::move(message)};
}
}  // namespace

VideoExport::Timing VideoExport::timing(int64_t slotCount, double sampleRate, std::optional<double> audioSeconds) {
    const double dt = static_cast<double>(VideoLoop::slotStride(sampleRate)) / sampleRate;
    const double end = audioSeconds ? *audioSeconds : dt * static_cast<double>(slotCount);
    Timing t;
    t.endTime = static_cast<int64_t>(end * kTimeScale);
    for (int64_t i = 0; i < slotCount; ++i) {
        const double at = static_cast<double>(i) * dt;
        // A slot at or past the end would repeat the end's time and break the rising order.
        if (at >= end) break;
        t.slotTimes.push_back(static_cast<int64_t>(at * kTimeScale));
    }
    return t;
}

// ---- [SECTION] Watermark ----

image::ImageRef VideoExport::watermarkImage(int width, int height) {
    const double size = std::max(height / 26.0, 14.0);
    auto loaded = image::Font::load(image::BrandFont::micro5);
    if (!loaded.font) return nullptr;
    const image::Font& font = *loaded.font;
    const double textWidth = font.measure(size, kWatermark);
    const image::Font::Metrics metrics = font.metrics(size);
    const double margin = 0.6 * size;
    auto canvas = image::Canvas::make(width, height);
    if (!canvas) return nullptr;
    const double left = width - textWidth - margin;
    const double baseline = height - metrics.height - margin + metrics.ascent;
    // The shadow (offset 0, 1; blur 2) as a small spread of faint copies.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            canvas->drawText(font, size, left + dx, baseline + 1 + dy, {0, 0, 0, 0.14}, kWatermark);
    canvas->drawText(font, size, left, baseline, {1, 1, 1, 0.72}, kWatermark);
    return std::move(*canvas).finish();
}

// ---- [SECTION] Tape writer ----

// The encoder's own quality setting spends without limit on a noisy camera: a tape of heavy
// sensor noise came to about 60 Mbit/s, and coding those bits was most of the export's time.
// The ceiling gives each pixel the bits the wave video's fixed rate gives it.
int64_t VideoExport::maxBitRate(int width, int height) {
    const auto [waveWidth, waveHeight] = WaveVideoExport::frameSize(WaveVideoExport::Orientation::vertical);
    const double bitsPerPixel = static_cast<double>(WaveVideoExport::kVideoBitRate) /
                                (static_cast<double>(waveWidth) * waveHeight * WaveVideoExport::kFramesPerSecond);
    return static_cast<int64_t>(bitsPerPixel * width * height * VideoLoop::kSlotsPerSecond);
}

namespace {
// The smallest rectangle holding every pixel of `picture` that is not fully transparent.
std::optional<image::PixelRect> paintedBox(const image::Image& picture) {
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* row = picture.data() + static_cast<ptrdiff_t>(y) * picture.stride();
        for (int x = 0; x < picture.width(); ++x) {
            if (row[4 * x + 3] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    return image::PixelRect{static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - left + 1),
                            static_cast<double>(bottom - top + 1)};
}

// The loop's WAV handed to the writer a frame's worth at a time, between the frames: its AAC
// is encoded while the encoder's threads work on the pictures, not in a pass of its own after.
class AudioFeed {
public:
    static std::optional<AudioFeed> open(const fs::path& wav, std::string* error) {
        auto reader = audio::AudioFileReader::open(wav.string(), error);
        if (!reader) {
            *error = "Could not read the loop audio: " + *error;
            return std::nullopt;
        }
        return AudioFeed(std::move(reader));
    }

    media::AudioFormat format() const {
        return {.inputRate = static_cast<int>(std::lround(reader_->sampleRate())),
                .inputChannels = std::min(reader_->channels(), 2),
                .bitRate = VideoExport::kAudioBitRate};
    }
    // The WAV's length when it is a positive number of seconds.
    std::optional<double> seconds() const {
        if (reader_->sampleRate() <= 0) return std::nullopt;
        const double seconds = static_cast<double>(reader_->frames()) / reader_->sampleRate();
        if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
        return seconds;
    }

    // Appends the WAV up to `seconds` into it (none: to its end).
    std::string feedUntil(media::MovieWriter& writer, std::optional<double> seconds) {
        const int64_t until =
            seconds ? static_cast<int64_t>(std::ceil(*seconds * reader_->sampleRate())) : reader_->frames();
        const int channels = reader_->channels();
        std::string error;
        while (fed_ < until || !seconds) {
            const int64_t want = seconds ? std::min<int64_t>(kBlock, until - fed_) : kBlock;
            block_.resize(static_cast<size_t>(want * channels));
            const int64_t got = reader_->read(block_.data(), want, &error);
            if (got < 0) return "Could not read the loop audio: " + error;
            if (got == 0) return {};
            if (channels > 2)  // keep the first two
                for (int64_t i = 0; i < got; ++i) {
                    block_[2 * i] = block_[i * channels];
                    block_[2 * i + 1] = block_[i * channels + 1];
                }
            fed_ += got;
            if (error = writer.appendAudio(block_.data(), got); !error.empty()) return error;
        }
        return {};
    }

private:
    static constexpr int64_t kBlock = 4096;
    explicit AudioFeed(std::unique_ptr<audio::AudioFileReader> reader) : reader_(std::move(reader)) {}
    std::unique_ptr<audio::AudioFileReader> reader_;
    std::vector<float> block_;
    int64_t fed_ = 0;  // WAV frames handed to the writer
};

std::unique_ptr<media::MovieWriter> openTapeWriter(const fs::path& output, int width, int height,
                                                   const VideoExport::Encoding& encoding,
                                                   const std::optional<AudioFeed>& audio, std::string* error) {
    return media::MovieWriter::create(output,
                                      media::VideoFormat{.width = width,
                                                         .height = height,
                                                         .timeScale = VideoExport::kTimeScale,
                                                         .frameRate = VideoLoop::kSlotsPerSecond,
                                                         .maxBitRate = VideoExport::maxBitRate(width, height),
                                                         .preset = encoding.preset,
                                                         .threads = encoding.threads},
                                      audio ? std::optional(audio->format()) : std::nullopt, error);
}

// The watermark and the box where it has paint, none when it could not be made.
struct Watermark {
    image::ImageRef image;
    std::optional<image::PixelRect> box;
};

// Appends one tape picture at `time`. The movie is the tape's size times three: a picture of the
// tape's shape goes to the writer as it is, tripled there after its colour conversion, the common
// case and most of the frame's cost. Only a picture of another shape is drawn through the canvas.
std::string appendTapePicture(media::MovieWriter& writer, const image::Image& picture, int64_t time, int width,
                              int height, const Watermark& watermark) {
    if (picture.width() * VideoExport::kScale == width && picture.height() * VideoExport::kScale == height)
        return writer.appendTripled(picture.data(), picture.width(), picture.height(), picture.stride(), time);
    const media::FramePixels px = writer.framePixels();
    auto canvas = image::Canvas::wrap(px.data, px.width, px.height, px.stride);
    if (!canvas) return {};  // the frame is left out, as a slot without a picture
    const double scale = static_cast<double>(width) / picture.width();
    if (picture.width() * scale < width || picture.height() * scale < height) canvas->clear({0, 0, 0, 1});
    canvas->draw(picture, {.scale = scale}, image::BlendOp::source);
    // Only where the watermark has paint: the rest of it would blend nothing at full cost.
    if (watermark.box) canvas->draw(*watermark.image, {}, image::BlendOp::sourceOver, 1, watermark.box);
    canvas.reset();
    return writer.appendFrame(time);
}

// The rest of the audio, then the ends of both tracks and the file.
std::string finishTapeMovie(media::MovieWriter& writer, std::optional<AudioFeed>& audio, int64_t endTime) {
    if (audio) {
        std::string error = audio->feedUntil(writer, std::nullopt);
        if (error.empty()) error = writer.finishAudio();
        if (!error.empty()) return error;
    }
    std::string error = writer.finishVideo(endTime);
    if (error.empty()) error = writer.finish();
    return error;
}
}  // namespace

std::variant<fs::path, VideoExport::Failure> VideoExport::writeTape(const VideoLoop& tape,
                                                                    const std::optional<fs::path>& wav,
                                                                    double sampleRate, const fs::path& folder,
                                                                    const Encoding& encoding,
                                                                    const std::atomic<bool>* cancel) {
    if (!tape.hasContent()) return Failure{FailureKind::emptyTape, {}};
    std::string error;
    std::optional<AudioFeed> audio;
    if (wav && !(audio = AudioFeed::open(*wav, &error))) return writerFailed(error);
    const int width = kScale * tape.width, height = kScale * tape.height;
    const fs::path output =
        folder / (audio ? std::string("Tavrel Loop.mp4") : "tavrel-video-" + media::uuidText() + ".mp4");
    std::error_code ignored;
    fs::remove(output, ignored);
    // A partial movie goes with any failure: nothing else would ever remove it.
    auto fail = [&](Failure failure) {
        fs::remove(output, ignored);
        return failure;
    };

    auto writer = openTapeWriter(output, width, height, encoding, audio, &error);
    if (!writer) return fail(writerFailed(error));
    auto stop = [&](std::string message) {
        writer.reset();
        return fail(writerFailed(std::move(message)));
    };

    Watermark watermark{watermarkImage(width, height), std::nullopt};
    if (watermark.image) watermark.box = paintedBox(*watermark.image);
    // Tripled frames get the watermark from the writer, which lays it on their converted planes.
    if (watermark.box)
        writer->setOverlay(watermark.image->data(), watermark.image->stride(), static_cast<int>(watermark.box->x),
                           static_cast<int>(watermark.box->y), static_cast<int>(watermark.box->width),
                           static_cast<int>(watermark.box->height));
    const Timing t = timing(tape.slotCount(), sampleRate, audio ? audio->seconds() : std::nullopt);
    for (size_t i = 0; i < t.slotTimes.size(); ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return stop("Export cancelled.");
        // The audio up to the next frame's time, encoded while this thread would wait for the
        // encoder anyway.
        if (audio) {
            const int64_t next = i + 1 < t.slotTimes.size() ? t.slotTimes[i + 1] : t.endTime;
            if (error = audio->feedUntil(*writer, static_cast<double>(next) / kTimeScale); !error.empty())
                return stop(error);
        }
        const image::ImageRef picture = tape.image(static_cast<int64_t>(i));
        if (!picture || picture->width() <= 0 || picture->height() <= 0) continue;
        if (error = appendTapePicture(*writer, *picture, t.slotTimes[i], width, height, watermark); !error.empty())
            return stop(error);
    }
    const bool anyFrame = writer->framesWritten() > 0;
    error = finishTapeMovie(*writer, audio, t.endTime);
    writer.reset();
    if (!error.empty()) return fail(writerFailed(error));
    if (!anyFrame) return fail({FailureKind::noVideoTrack, {}});
    return output;
}

// ---- [SECTION] The entry ----

VideoExport::Result VideoExport::run(const std::optional<fs::path>& wav, const VideoLoop& tape, double sampleRate,
                                     std::shared_ptr<media::ExportFolder> folder, const Encoding& encoding,
                                     const std::atomic<bool>* cancel) {
    auto movie = writeTape(tape, wav, sampleRate, folder->path(), encoding, cancel);
    if (auto* failure = std::get_if<Failure>(&movie)) return *failure;
    return ExportedMovie{std::get<fs::path>(movie), std::move(folder)};
}

// ---- [SECTION] The service ----

VideoExportService::VideoExportService(dispatch::MainQueue& main, VideoExport::Encoding encoding)
    : queue_("app.quorvane.tavrel.export", main, std::move(encoding)) {}

void VideoExportService::start(std::optional<fs::path> wav, std::shared_ptr<media::ExportFolder> folder,
                               double sampleRate, std::shared_ptr<const VideoLoop> tape,
                               VideoExport::Completion completion) {
    queue_.run(
        [this, wav = std::move(wav), folder = std::move(folder), sampleRate, tape = std::move(tape)]() mutable {
            if (!folder) {
                std::string error;
                auto made = media::ExportFolder::make(&error);
                if (!made) return VideoExport::Result{writerFailed(error)};
                folder = std::make_shared<media::ExportFolder>(std::move(*made));
            }
            // A failure drops `folder`, and with it the folder.
            return VideoExport::run(wav, *tape, sampleRate, std::move(folder), queue_.encoding(), queue_.cancelFlag());
        },
        std::move(completion));
}

}  // namespace tavrel::video
