// [SECTION] Values, names and geometry
// [SECTION] Title card
// [SECTION] Frames
// [SECTION] The export and its two pumps
// [SECTION] The service
#include "Tavrel/video/WaveVideoExport.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/WavePainter.h"
#include "platform/audio/AudioFile.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/image/Text.h"
#include "platform/paths/Paths.h"

namespace tavrel::video {

namespace fs = std::filesystem;
using Failure = WaveVideoExport::Failure;

// ---- [SECTION] Values, names and geometry ----

std::string_view WaveVideoExport::rawValue(Orientation o) {
    return o == Orientation::vertical ? "vertical" : "horizontal";
}

// Matches the exact lower-case words that rawValue writes, so the two round-trip; other text,
// including an empty string or "Vertical", gives nullopt.
std::optional<WaveVideoExport::Orientation> WaveVideoExport::orientationFrom(std::string_view raw) {
    if (raw == "vertical") return Orientation::vertical;
    if (raw == "horizontal") return Orientation::horizontal;
    return std::nullopt;
}

// The message is ignored for noAudio, which is why exportMovie leaves it empty there; other kinds
// show it word for word.
std::string Failure::description() const {
    return kind == FailureKind::noAudio ? std::string("No loop audio to export.") : message;
}

// Zero and negative requests become 1 and large ones 8. frameCount and the audio passes both go
// through here, so picture and sound repeat equally often.
int WaveVideoExport::passes(int repeats) { return std::clamp(repeats, 1, 8); }

int64_t WaveVideoExport::frameCount(double duration, int repeats) {
    // The same lower limit is applied to the pass length in exportMovie. Change both together, or
    // the playhead and the frame total disagree.
    const double d = std::max(duration, kShortestPass);
    // Rounds once over the whole movie, not per pass: 2.5 s with 3 repeats is 7.5 s of frames. The
    // floor of 1 keeps the total usable as a divisor in renderFrame's progress.
    return std::max<int64_t>(std::llround(d * passes(repeats) * kFramesPerSecond), 1);
}

std::pair<int, int> WaveVideoExport::frameSize(Orientation o) {
    return o == Orientation::vertical ? std::pair{1080, 1920} : std::pair{1920, 1080};
}

// Chosen with frameSize and band: 0.9 × 1080 / 180 and 0.9 × 1920 / 320 both give 5.4 pixels per
// bin, so the bins are equally wide in either orientation.
int WaveVideoExport::waveBins(Orientation o) { return o == Orientation::vertical ? 180 : 320; }

image::PixelRect WaveVideoExport::band(Orientation o, int width, int height) {
    // Vertical at 1080 × 1920 gives a band 806.4 high starting at y 556.8; horizontal gives 561.6
    // starting at 259.2. These edges are fractional, so code that needs whole rows must round
    // outwards.
    const double f = o == Orientation::vertical ? 0.42 : 0.52;
    return {0.05 * width, (height - f * height) / 2, 0.9 * width, f * height};
}

std::string WaveVideoExport::titleText(std::string_view name) {
    // Trims spaces and tabs at both ends and keeps those inside. An empty or all-blank name finds
    // no first character and gets the fallback title.
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "TAVREL";
    const size_t last = name.find_last_not_of(" \t");
    return std::string(name.substr(first, last - first + 1));
}

std::string WaveVideoExport::fileName(std::string_view name) {
    std::string safe;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Replaces byte for byte, so "a/b" becomes "a-b" and the length stays the same. Bytes from
        // 0x80 up pass through, which keeps UTF-8 characters whole.
        safe += (c == '/' || u < 0x20 || u == 0x7f) ? '-' : c;
    }
    // Counts bytes, not characters, and leaves room for the ".mp4" added at the end: the longest
    // result is 204 bytes.
    constexpr size_t kMaxBytes = 200;
    if (safe.size() > kMaxBytes) {
        // safe[cut] is the first byte to be dropped. If a three-byte character fills bytes 199 to
        // 201, byte 200 is a continuation byte, so cut steps back to 199 and the whole character
        // goes.
        size_t cut = kMaxBytes;
        // Back to the start of the character that crosses the limit.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    // Tested after the replacement and the cut, so it judges the name that will really be used.
    if (safe.empty() || safe == "." || safe == ".." || !paths::isSingleComponent(safe)) safe = "Tavrel";
    return safe + ".mp4";
}

// ---- [SECTION] Title card ----

namespace {

// Shared by the title card and by renderFrame's plain backdrop, so frames keep the same ground
// colour when there is no card.
constexpr image::Rgba kBackground{0.078, 0.098, 0.125, 1};

// "Micro5-Regular"; DejaVu Sans Mono when the brand font is missing; none when neither loads.
std::shared_ptr<const image::Font> titleFont() {
    if (auto brand = image::Font::load(image::BrandFont::micro5); brand.font) return brand.font;
    return image::Font::load("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf").font;
}

}  // namespace

// Draws once what stays the same in every frame; renderFrame then copies it under the moving
// parts. A null result is allowed and leads to frames on the plain background.
image::ImageRef WaveVideoExport::titleCard(const Spec& spec, int width, int height) {
    auto canvas = image::Canvas::make(width, height);
    if (!canvas) return nullptr;
    const bool vertical = spec.orientation == Orientation::vertical;
    const image::PixelRect b = band(spec.orientation, width, height);
    canvas->clear(kBackground);
    canvas->fillRect(b, {1, 1, 1, 0.035});
    // One pixel just outside each band edge, one on its centre (top-down rows).
    canvas->fillRect({b.x, b.y - 1, b.width, 1}, {0.18, 0.78, 0.72, 0.35});
    canvas->fillRect({b.x, b.y + b.height, b.width, 1}, {0.18, 0.78, 0.72, 0.35});
    // The band is centred, so its middle is half the height: the line fills exactly row 959 of
    // 1920 or row 539 of 1080 and stays sharp.
    canvas->fillRect({b.x, b.y + b.height / 2 - 1, b.width, 1}, {0.58, 0.58, 0.58, 0.3});
    // With no font the card still gets its band and lines, just no text; the export does not fail
    // for it.
    if (auto font = titleFont()) {
        const std::string title = titleText(spec.name);
        const double titleSize = vertical ? 84 : 72;
        // The measured width is needed to centre the title, since drawText is given a starting x:
        // half the frame less half the text.
        const double w = font->measure(titleSize, title);
        canvas->drawText(*font, titleSize, width / 2.0 - w / 2, b.y - (vertical ? 140 : 96), {1.0, 0.42, 0.72, 1},
                         title);
        canvas->drawText(*font, vertical ? 46 : 40, 44, height - 48.0, {0.72, 0.76, 0.82, 0.75}, "quorvane:tavrel");
    }
    return std::move(*canvas).finish();
}

// ---- [SECTION] Frames ----

bool WaveVideoExport::renderFrame(FrameCounter& counter, int64_t frameCount, ScrubHeat& heat, const Spec& spec,
                                  FrameTarget& target, const image::ImageRef& title, int width, int height, double pass,
                                  const Progress& progress) {
    // Draws the frame the counter names and moves the counter only after the target took it. False
    // means either the end or a stop; the caller tells them apart by the counter and the target's
    // error.
    const int64_t i = counter.value;
    if (i >= frameCount) return false;
    // Time comes from the frame number, not a clock, so the motion does not depend on how fast
    // frames are drawn or encoded.
    const double seconds = static_cast<double>(i) / kFramesPerSecond;
    double whole = 0;
    // The fraction is the position within the current pass: 5 s into passes of 2 s is 2.5, so p is
    // 0.5. The whole part is not used.
    const double p = std::modf(seconds / pass, &whole);
    // The heat is carried from frame to frame, so frames must be drawn in order with the same
    // object. It gets the wave's bin count because WavePainter uses per-bin heat only when the
    // sizes match.
    heat.update(static_cast<int>(spec.wave.size()), true, true,
                ScrubHeat::Instant{} + std::chrono::duration<double>(seconds), p);

    const media::FramePixels px = target.pixels();
    if (!px.data) return false;
    // Must be the same band titleCard used, so the waveform lands on its backdrop. In vertical the
    // rows below come out as 556 to 1364, covering the partly filled edge rows.
    const image::PixelRect b = band(spec.orientation, width, height);
    // Only the band moves: over an earlier frame, only its rows are drawn again.
    const media::ChangedRows bandRows{static_cast<int>(std::floor(b.y)), static_cast<int>(std::ceil(b.y + b.height))};
    {
        auto canvas = image::Canvas::wrap(px.data, px.width, px.height, px.stride);
        if (!canvas) return false;
        const image::PixelRect rows{0, static_cast<double>(bandRows.top), static_cast<double>(px.width),
                                    static_cast<double>(bandRows.bottom - bandRows.top)};
        // A buffer with an earlier frame needs only the band rows restored; a fresh one needs the
        // whole picture. The source operator replaces pixels instead of blending, which wipes the
        // old waveform and playhead; otherwise their added light would build up.
        if (title && px.holdsEarlierFrame)
            canvas->draw(*title, {}, image::BlendOp::source, 1, rows);
        else if (title)
            canvas->draw(*title, {}, image::BlendOp::source);
        else if (px.holdsEarlierFrame)
            canvas->fillRect(rows, kBackground, image::BlendOp::source);
        else
            canvas->clear(kBackground);
    }  // cairo is done with the pixels before the waveform is added straight into them
    WavePainter::draw({px.data, px.width, px.height, px.stride}, spec.wave, heat, true, b, b);
    {
        // The canvas is wrapped anew because the painter wrote to the pixels directly. The
        // playhead comes last so that it lies over the waveform.
        auto canvas = image::Canvas::wrap(px.data, px.width, px.height, px.stride);
        if (!canvas) return false;
        // At p = 0 the wide glow would start 14 pixels left of the band; the clip leaves only its
        // right half.
        canvas->pushClip(b);
        const double x = b.x + p * b.width;
        // Two glows, 28 and 10 pixels wide, add light around a solid 3-pixel bar. Each offset is
        // half its width, so all three centre on x.
        canvas->fillRect({x - 14, b.y, 28, b.height}, {0.92, 0.92, 0.92, 0.1}, image::BlendOp::plusLighter);
        canvas->fillRect({x - 5, b.y, 10, b.height}, {0.92, 0.92, 0.92, 0.28}, image::BlendOp::plusLighter);
        canvas->fillRect({x - 1.5, b.y, 3, b.height}, {0.92, 0.92, 0.92, 1});
        canvas->popClip();
    }
    if (!target.append(i, bandRows)) return false;
    // Reports every fifteenth frame, on the thread that draws. Frames fill the range up to 0.95,
    // so frame 450 of 900 reports 0.475 and the later steps keep the rest.
    if (i % 15 == 0 && progress) progress(static_cast<double>(i) / static_cast<double>(frameCount) * 0.95);
    counter.value = i + 1;
    return true;
}

// ---- [SECTION] The export and its two pumps ----

namespace {

// Passes frames to the movie writer and keeps its last error text. It holds references, so the
// writer and the options must outlive it.
struct WriterTarget final : WaveVideoExport::FrameTarget {
    media::MovieWriter& writer;
    const WaveVideoExport::Options& options;
    std::string error;
    WriterTarget(media::MovieWriter& w, const WaveVideoExport::Options& o) : writer(w), options(o) {}
    media::FramePixels pixels() override { return writer.framePixels(); }
    bool append(int64_t frame, media::ChangedRows changed) override {
        // A refusal leaves error empty, so the stop shows in the frame counter and not in the
        // error text.
        if (options.refuseFrame && options.refuseFrame(frame)) return false;
        error = writer.appendFrame(frame, changed);
        return error.empty();
    }
};

// Where each pump stands, so neither runs far ahead of the other unfinished one.
struct Pacing {
    std::mutex mutex;
    std::condition_variable moved;
    double videoSeconds = 0, audioSeconds = 0;  // guarded by mutex
    bool videoDone = false, audioDone = false;  // guarded by mutex

    // Waits until `mine` is at most kMaxLead ahead of the other, or the other is done.
    void waitTurn(const double& mine, const double& theirs, const bool& theirsDone, const std::atomic<bool>* cancel) {
        std::unique_lock lock(mutex);
        // Both times are references so that each wake-up reads the other pump's current value
        // under the lock. Setting the cancel flag wakes nobody; a waiting pump sees it when the
        // other one moves or finishes. Both cannot wait at once, as each would have to be ahead of
        // the other.
        moved.wait(lock, [&] {
            return theirsDone || mine <= theirs + WaveVideoExport::kMaxLead ||
                   (cancel && cancel->load(std::memory_order_relaxed));
        });
    }
    void set(double& field, double value) {
        {
            std::lock_guard lock(mutex);
            field = value;
        }
        // Notifies after the lock is released, so the woken pump does not run straight into a held
        // mutex.
        moved.notify_all();
    }
    // Each pump must call this however its loop ended; without it the other could wait forever for
    // time that no longer advances.
    void finish(bool& field) {
        {
            std::lock_guard lock(mutex);
            field = true;
        }
        moved.notify_all();
    }
};

// The loop's passes, each at d × i, silence in any gap. Audio pump only.
struct PassFeeder {
    const fs::path wav;
    const double pass;
    const int passes;
    const double rate;
    int index = 0;
    int64_t written = 0;  // input-rate frames handed to the writer
    std::unique_ptr<audio::AudioFileReader> reader;
    std::vector<float> block;
    int channels = 2;

    // Appends the next block; false when everything is in or a step failed.
    bool next(media::MovieWriter& writer, std::string* error) {
        // Counted in frames, not samples: at 48000 Hz a block is 0.1 s. It also sets how finely
        // the audio pump is paced, since it waits once per block.
        constexpr int64_t kBlock = 4800;
        for (;;) {
            if (!reader) {
                if (index >= passes) return false;
                reader = audio::AudioFileReader::open(wav.string(), error);
                if (!reader) return false;
                channels = reader->channels();
                // Computed from the pass number instead of adding up lengths, so rounding does not
                // accumulate. With 1.5 s at 44100 Hz the passes start at 0, 66150 and 132300; a
                // file of 66000 frames is followed by 150 frames of silence.
                const int64_t start = std::llround(pass * index * rate);
                if (start > written) {
                    *error = writer.appendSilence(start - written);
                    if (!error->empty()) return false;
                    written = start;
                }
                ++index;
            }
            block.resize(static_cast<size_t>(kBlock * channels));
            const int64_t got = reader->read(block.data(), kBlock, error);
            if (got < 0) return false;
            // The file has ended, so the loop opens the next pass within the same call. Returning
            // false here would end the audio after one pass.
            if (got == 0) {
                reader.reset();
                continue;
            }
            // Keeps the first two channels, packed in place. Going forwards is what makes this
            // work: with 6 channels, frame 1 moves from samples 6 and 7 to 2 and 3, which were
            // already read. Mono and stereo are already in the writer's layout.
            if (channels > 2)
                for (int64_t f = 0; f < got; ++f) {
                    block[2 * f] = block[f * channels];
                    block[2 * f + 1] = block[f * channels + 1];
                }
            *error = writer.appendAudio(block.data(), got);
            written += got;
            return error->empty();
        }
    }
};

// The loop audio's rate and the channels the movie takes of it; none without playable audio.
struct ProbedAudio {
    double rate = 0;
    int channels = 0;
};
std::optional<ProbedAudio> probeLoopAudio(const fs::path& wav) {
    std::string error;
    auto probe = audio::AudioFileReader::open(wav.string(), &error);
    // Needs at least one frame and one channel. Without a frame, PassFeeder would have nothing to
    // append for any pass.
    if (!probe || probe->frames() < 1 || probe->channels() < 1) return std::nullopt;
    // Mono stays 1 and anything wider becomes 2, matching how PassFeeder packs its blocks; change
    // the two together.
    return ProbedAudio{probe->sampleRate(), std::min(probe->channels(), 2)};
}

std::unique_ptr<media::MovieWriter> openWaveWriter(const fs::path& output, int width, int height,
                                                   const ProbedAudio& loop, const WaveVideoExport::Options& options,
                                                   std::string* error) {
    using W = WaveVideoExport;
    // The time scale equals the frame rate, so one frame lasts exactly one tick. The input rate is
    // rounded because the writer takes a whole number.
    return media::MovieWriter::create(output,
                                      media::VideoFormat{.width = width,
                                                         .height = height,
                                                         .timeScale = W::kFramesPerSecond,
                                                         .frameRate = W::kFramesPerSecond,
                                                         .bitRate = W::kVideoBitRate,
                                                         .preset = options.encoding.preset,
                                                         .threads = options.encoding.threads},
                                      media::AudioFormat{.inputRate = static_cast<int>(std::lround(loop.rate)),
                                                         .inputChannels = loop.channels,
                                                         .outputRate = 48000,
                                                         .bitRate = W::kAudioBitRate},
                                      error);
}

// One movie's two pumps and what they share: the video pump draws and appends the frames, the
// audio pump the loop's passes, each paced to the other.
struct WavePumps {
    // The references point at exportMovie's arguments and locals, which outlive both pumps because
    // the queues are joined before it goes on.
    const WaveVideoExport::Spec& spec;
    const WaveVideoExport::Progress& progress;
    const std::atomic<bool>* cancel;
    media::MovieWriter& writer;
    WriterTarget& target;
    const image::ImageRef& title;
    int width = 0, height = 0;
    double pass = 0;  // one pass's seconds
    int passes = 0;
    int64_t frames = 0;
    double rate = 0;  // the loop audio's
    WaveVideoExport::FrameCounter counter{};
    ScrubHeat heat{};  // video pump only
    Pacing pacing{};
    std::string videoError{}, audioError{};  // each written by its pump, read after both joined

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    void pumpVideo() {
        double mine = 0;
        for (;;) {
            // Passes the shared fields unread; waitTurn reads them under its mutex. Reading them
            // here first would race with the audio pump.
            pacing.waitTurn(mine, pacing.audioSeconds, pacing.audioDone, cancel);
            // Checked again after the wait, because waitTurn also returns on cancel and no further
            // frame should be drawn then.
            if (cancelled()) break;
            if (!WaveVideoExport::renderFrame(counter, frames, heat, spec, target, title, width, height, pass,
                                              progress))
                break;
            mine = static_cast<double>(counter.value) / WaveVideoExport::kFramesPerSecond;
            pacing.set(pacing.videoSeconds, mine);
        }
        videoError = target.error;
        // Runs after a cancel too, but not after an append error, whose text would otherwise be
        // replaced by a later one.
        if (videoError.empty()) videoError = writer.finishVideo(frames);
        pacing.finish(pacing.videoDone);
    }

    // Feeds one block per turn and then publishes the writer's own audio time, which the video
    // pump waits on. The feeder lives on this thread alone, so its state needs no lock.
    void pumpAudio() {
        PassFeeder feeder{spec.audioURL, pass, passes, rate, 0, 0, nullptr, {}, 2};
        double mine = 0;
        std::string e;
        for (;;) {
            pacing.waitTurn(mine, pacing.videoSeconds, pacing.videoDone, cancel);
            if (cancelled() || !feeder.next(writer, &e)) break;
            mine = writer.audioSeconds();
            pacing.set(pacing.audioSeconds, mine);
        }
        // A stopped audio pump only ends the audio early; the writer decides.
        audioError = writer.finishAudio();
        // Comes after finishAudio. From here the video pump no longer waits, so it can draw its
        // remaining frames even when the audio ended early.
        pacing.finish(pacing.audioDone);
    }
};

}  // namespace

// Blocks until the movie is finished or has failed, so call it off the main thread. The pumps draw
// and encode on their own queues; everything after the inner block runs with both stopped.
std::variant<fs::path, Failure> WaveVideoExport::exportMovie(const Spec& spec, const fs::path& output,
                                                             const Progress& progress, const Options& options) {
    std::error_code ignored;
    // Clears an earlier movie at this path before anything can fail, so a failed export does not
    // leave the old one looking like the result. A missing file is fine.
    fs::remove(output, ignored);
    const int64_t n = frameCount(spec.duration, spec.repeats);
    const auto [width, height] = frameSize(spec.orientation);
    const image::ImageRef title = titleCard(spec, width, height);

    // Probed before the writer is created, so a loop without usable audio stops here with no
    // writer opened.
    const std::optional<ProbedAudio> loop = probeLoopAudio(spec.audioURL);
    if (!loop) return Failure{FailureKind::noAudio, {}};
    std::string error;
    auto writer = openWaveWriter(output, width, height, *loop, options, &error);
    if (!writer) return Failure{FailureKind::writerFailed, error.empty() ? "could not start writing" : error};

    WriterTarget target(*writer, options);
    WavePumps pumps{.spec = spec,
                    .progress = progress,
                    .cancel = options.cancel,
                    .writer = *writer,
                    .target = target,
                    .title = title,
                    .width = width,
                    .height = height,
                    .pass = std::max(spec.duration, kShortestPass),
                    .passes = passes(spec.repeats),
                    .frames = n,
                    .rate = loop->rate};
    {
        dispatch::SerialQueue videoQueue("tavrel.waveexport.video");
        dispatch::SerialQueue audioQueue("tavrel.waveexport.audio");
        videoQueue.async([&] { pumps.pumpVideo(); });
        audioQueue.async([&] { pumps.pumpAudio(); });
    }  // both queues run their pump to the end and join here

    if (progress) progress(0.97);
    // Tested before the errors, since a cancelled run stops short and may leave errors that only
    // follow from the cancel.
    if (pumps.cancelled()) return Failure{FailureKind::writerFailed, "Export cancelled."};
    // The video error wins when both pumps failed. The writer's final step runs only if neither
    // did.
    std::string finished = pumps.videoError.empty() ? pumps.audioError : pumps.videoError;
    if (finished.empty()) finished = writer->finish();
    // The target and the pumps still refer to the writer, so neither may use it after this; only
    // the counter is read below.
    writer.reset();
    if (!finished.empty()) return Failure{FailureKind::writerFailed, finished};
    // Catches stops that left no error text, such as a refused frame or missing pixels. With 120
    // of 300 frames taken, the message ends in "120/300".
    if (pumps.counter.value < n)
        return Failure{FailureKind::writerFailed,
                       "the encoder stopped at frame " + std::to_string(pumps.counter.value) + "/" + std::to_string(n)};
    return output;
}

// ---- [SECTION] The service ----

WaveVideoExport::Spec WaveVideoExport::requestSpec(AudioEngine& engine, const std::string& name,
                                                   Orientation orientation, int repeats, fs::path wav,
                                                   std::optional<double> wavSeconds) {
    Spec spec{.name = name,
              .orientation = orientation,
              .wave = engine.waveform(waveBins(orientation)),
              .audioURL = std::move(wav),
              .duration = wavSeconds.value_or(0),
              .repeats = repeats};
    // Written as a negation so that NaN is caught along with zero and negative lengths. The length
    // then comes from the loop, or from the playhead when there is no loop, with at least one
    // frame: 96000 frames at 48000 Hz give 2 s.
    if (!(spec.duration > 0)) {
        const int64_t frames = engine.loopFrames();
        const int64_t n = frames >= 1 ? frames : std::max<int64_t>(engine.playhead(), 1);
        spec.duration = static_cast<double>(n) / engine.sampleRate();
    }
    return spec;
}

WaveVideoExportService::WaveVideoExportService(dispatch::MainQueue& main, VideoExport::Encoding encoding)
    : queue_("app.quorvane.tavrel.waveexport", main, std::move(encoding)) {}

void WaveVideoExportService::start(WaveVideoExport::Spec spec, std::shared_ptr<media::ExportFolder> folder,
                                   Completion completion, WaveVideoExport::Progress progress) {
    // The job captures this and reads queue_ while it runs, so the service must outlive it. The
    // lambda is mutable because it gives up its hold on the folder.
    queue_.run(
        [this, spec = std::move(spec), folder = std::move(folder), progress = std::move(progress)]() mutable -> Result {
            const fs::path output = folder->path() / WaveVideoExport::fileName(spec.name);
            auto written = WaveVideoExport::exportMovie(spec, output, progress,
                                                        {.encoding = queue_.encoding(), .cancel = queue_.cancelFlag()});
            if (auto* failure = std::get_if<WaveVideoExport::Failure>(&written)) {
                folder.reset();  // a failed export leaves nothing behind
                return *failure;
            }
            // The folder travels with the path, so whoever holds the result also keeps the folder
            // that contains the movie.
            return ExportedMovie{std::get<fs::path>(written), std::move(folder)};
        },
        std::move(completion));
}

}  // namespace tavrel::video
