// [SECTION] Failures and timing
// [SECTION] Watermark
// [SECTION] Tape writer
// [SECTION] Audio mux and the entry
// [SECTION] The service
#include "Tavrel/video/VideoExport.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/video/VideoLoop.h"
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
}  // namespace

std::variant<fs::path, VideoExport::Failure> VideoExport::writeTape(const VideoLoop& tape,
                                                                    std::optional<double> audioSeconds,
                                                                    double sampleRate, const fs::path& folder,
                                                                    const Encoding& encoding,
                                                                    const std::atomic<bool>* cancel) {
    if (!tape.hasContent()) return Failure{FailureKind::emptyTape, {}};
    const int width = kScale * tape.width, height = kScale * tape.height;
    const fs::path output = folder / ("tavrel-video-" + media::uuidText() + ".mp4");
    // The intermediate goes with any failure: nothing else would ever remove it.
    auto fail = [&](Failure failure) {
        std::error_code ignored;
        fs::remove(output, ignored);
        return failure;
    };

    std::string error;
    auto writer = media::MovieWriter::create(output,
                                             media::VideoFormat{.width = width,
                                                                .height = height,
                                                                .timeScale = kTimeScale,
                                                                .frameRate = VideoLoop::kSlotsPerSecond,
                                                                .preset = encoding.preset,
                                                                .threads = encoding.threads},
                                             std::nullopt, &error);
    if (!writer) return fail(writerFailed(error));

    const image::ImageRef watermark = watermarkImage(width, height);
    const std::optional<image::PixelRect> watermarkBox = watermark ? paintedBox(*watermark) : std::nullopt;
    const Timing t = timing(tape.slotCount(), sampleRate, audioSeconds);
    for (size_t i = 0; i < t.slotTimes.size(); ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            writer.reset();
            return fail(writerFailed("Export cancelled."));
        }
        const image::ImageRef picture = tape.image(static_cast<int64_t>(i));
        if (!picture || picture->width() <= 0 || picture->height() <= 0) continue;
        const media::FramePixels px = writer->framePixels();
        // The movie is the tape's size times three: a picture of the tape's shape fills it
        // exactly through the fixed-factor scaler, the common case and most of the frame's cost.
        // Only a picture of another shape goes through the canvas, with a margin to clear.
        const bool tripled = picture->width() * kScale == px.width && picture->height() * kScale == px.height &&
                             px.data && image::tripleInto(*picture, px.data, px.stride);
        auto canvas = image::Canvas::wrap(px.data, px.width, px.height, px.stride);
        if (!canvas) continue;  // the frame is left out, as a slot without a picture
        if (!tripled) {
            const double scale = static_cast<double>(width) / picture->width();
            if (picture->width() * scale < width || picture->height() * scale < height) canvas->clear({0, 0, 0, 1});
            canvas->draw(*picture, {.scale = scale}, image::BlendOp::source);
        }
        // Only where the watermark has paint: the rest of it would blend nothing at full cost.
        if (watermarkBox) canvas->draw(*watermark, {}, image::BlendOp::sourceOver, 1, watermarkBox);
        canvas.reset();
        error = writer->appendFrame(t.slotTimes[i]);
        if (!error.empty()) {
            writer.reset();
            return fail(writerFailed(error));
        }
    }
    const bool anyFrame = writer->framesWritten() > 0;
    error = writer->finishVideo(t.endTime);
    if (error.empty()) error = writer->finish();
    writer.reset();
    if (!error.empty()) return fail(writerFailed(error));
    if (!anyFrame) return fail({FailureKind::noVideoTrack, {}});
    return output;
}

// ---- [SECTION] Audio mux and the entry ----

std::variant<fs::path, VideoExport::Failure> VideoExport::muxAudio(const fs::path& silent, const fs::path& wav) {
    const fs::path output = silent.parent_path() / "Tavrel Loop.mp4";
    std::error_code ignored;
    fs::remove(output, ignored);
    std::string error = media::remuxWithAudio(silent, wav, output, kAudioBitRate);
    fs::remove(silent, ignored);
    if (error.empty()) return output;
    fs::remove(output, ignored);
    if (error == "Export produced no video.") return Failure{FailureKind::noVideoTrack, {}};
    return writerFailed(error);
}

namespace {
// The WAV's length in seconds when it is a positive number.
std::optional<double> audioSecondsOf(const fs::path& wav) {
    std::string error;
    auto reader = audio::AudioFileReader::open(wav.string(), &error);
    if (!reader || reader->sampleRate() <= 0) return std::nullopt;
    const double seconds = static_cast<double>(reader->frames()) / reader->sampleRate();
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}
}  // namespace

VideoExport::Result VideoExport::run(const std::optional<fs::path>& wav, const VideoLoop& tape, double sampleRate,
                                     std::shared_ptr<media::ExportFolder> folder, const Encoding& encoding,
                                     const std::atomic<bool>* cancel) {
    const std::optional<double> seconds = wav ? audioSecondsOf(*wav) : std::nullopt;
    auto silent = writeTape(tape, seconds, sampleRate, folder->path(), encoding, cancel);
    if (auto* failure = std::get_if<Failure>(&silent)) return *failure;
    fs::path movie = std::get<fs::path>(silent);
    if (wav) {
        auto muxed = muxAudio(movie, *wav);
        if (auto* failure = std::get_if<Failure>(&muxed)) return *failure;
        movie = std::get<fs::path>(muxed);
    }
    return ExportedMovie{movie, std::move(folder)};
}

// ---- [SECTION] The service ----

VideoExportService::VideoExportService(dispatch::MainQueue& main, VideoExport::Encoding encoding)
    : queue_("app.quorvane.tavrel.export", main, std::move(encoding)) {}

void VideoExportService::start(AudioEngine& engine, std::shared_ptr<const VideoLoop> tape,
                               VideoExport::Completion completion) {
    std::string error;
    auto loop = writeLoopAudio(engine, &error);
    if (!loop) {
        queue_.complete(std::move(completion), VideoExport::Result{writerFailed(error)});
        return;
    }
    start(std::move(loop->wav), std::move(loop->folder), engine.sampleRate(), std::move(tape), std::move(completion));
}

void VideoExportService::start(std::optional<fs::path> wav, std::shared_ptr<media::ExportFolder> folder,
                               double sampleRate, std::shared_ptr<const VideoLoop> tape,
                               VideoExport::Completion completion) {
    queue_.run(
        [this, wav = std::move(wav), folder = std::move(folder), sampleRate, tape = std::move(tape)]() mutable {
            // A failure drops `folder`, and with it the folder.
            return VideoExport::run(wav, *tape, sampleRate, std::move(folder), queue_.encoding(), queue_.cancelFlag());
        },
        std::move(completion));
}

}  // namespace tavrel::video
