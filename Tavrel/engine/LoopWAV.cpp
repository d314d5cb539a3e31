// Seeking, the waveform, the loop as a WAV file, and the leases a save reads the quiet tape by. All run
// on the main thread while the render pass keeps running; the tape is read and written through
// its chunk table, so a missing chunk reads as silence and swallows writes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Tavrel/engine/AudioEngine.h"
#include "platform/audio/AudioFile.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

// Frames per block when streaming the tape to or from a file: 256 KiB of interleaved stereo.
constexpr int64_t kBlockFrames = 32768;
// How long an import waits for a render pass still inside the tape; a pass is one period.
constexpr double kImportWaitSeconds = 0.2;

}  // namespace

void AudioEngine::seek(double fraction) {
    const int64_t frames = loopFrames_.load(std::memory_order_relaxed);
    if (frames < 1 || !std::isfinite(fraction)) return;
    const double product = static_cast<double>(frames) * fraction;
    // Clamp in double first: a huge fraction must not overflow the integer conversion.
    const double clamped = std::clamp(product, 0.0, static_cast<double>(frames - 1));
    pushRequest({.kind = EngineRequest::Kind::seek, .frame = static_cast<int64_t>(clamped)});
}

std::vector<std::pair<float, float>> AudioEngine::waveform(int bins) const {
    const EngineReadout now = readout();  // length and playhead of one pass
    const int64_t frames = now.loopFrames;
    const int64_t head = now.playhead;
    const int64_t total = frames >= 1 ? frames : std::max<int64_t>(head, 1);
    const int64_t n = std::max(bins, 1);
    std::vector<std::pair<float, float>> peaks(static_cast<size_t>(n), {0.0f, 0.0f});
    if (frames == 0 && head == 0) return peaks;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t start = i * total / n;
        const int64_t end = std::max(start + 1, (i + 1) * total / n);
        const int64_t span = end - start;
        const int64_t step = span < 64 ? 1 : span / 64;
        float left = 0.0f, right = 0.0f;
        for (int64_t j = start; j < end; j += step) {
            if (const float* s = loop_.frameAt(j)) {
                left = std::max(left, std::fabs(s[0]));
                right = std::max(right, std::fabs(s[1]));
            }
        }
        peaks[static_cast<size_t>(i)] = {left, right};
    }
    return peaks;
}

std::optional<AudioEngine::WAVExport> AudioEngine::exportWAV(const std::optional<std::string>& destination,
                                                             std::string* why) {
    const int64_t n = loopFrames_.load(std::memory_order_relaxed);
    if (n < 1) {
        if (why) *why = "there is no loop";
        return std::nullopt;
    }
    auto fail = [why](const std::string& error) {
        log::line("Engine", "WAV export failed: " + error);
        if (why) *why = error;
        return std::nullopt;
    };

    fs::path target;
    if (destination) {
        target = *destination;
    } else {
        const std::optional<fs::path> tmp = paths::temporaryDirectory();
        if (!tmp) return fail("no private temporary directory");
        target = *tmp / "Tavrel Loop.wav";
    }

    // Written beside the destination and renamed over it: the old file stays whole until the
    // new one is complete. A killed export's leftover (up to a loop's size) goes first.
    paths::sweepStaleTemporaries(target);
    paths::AtomicFileWriter file(target);
    if (file.error()) return fail("cannot create a file beside " + target.string() + ": " + file.error().message());
    std::string error;
    auto writer = audio::AudioFileWriter::createWAV16(file.temporaryPath().string(),
                                                      sampleRate_.load(std::memory_order_relaxed), 2, &error);
    bool ok = writer != nullptr;
    std::vector<float> block(static_cast<size_t>(2 * std::min(n, kBlockFrames)));
    for (int64_t done = 0; ok && done < n;) {
        const int64_t count = std::min(n - done, kBlockFrames);
        for (int64_t i = 0; i < count; ++i) {
            const float* s = loop_.frameAt(done + i);
            block[static_cast<size_t>(2 * i)] = s ? s[0] : 0.0f;
            block[static_cast<size_t>(2 * i + 1)] = s ? s[1] : 0.0f;
        }
        ok = writer->write(block.data(), count, &error);
        done += count;
    }
    if (ok) ok = writer->close(&error);
    if (!ok) return fail(error);  // the writer removes its temporary file
    if (const auto committed = file.commit()) return fail(committed.message());
    return WAVExport{target.string(), n};
}

// Recording can start only from the main thread (a record press, DROP, an armed toggle it made,
// a start of audio), so once this holds, the main thread may read the tape until it does one of
// those: the passes that run meanwhile only read it.
std::optional<uint64_t> AudioEngine::quietTape(double waitSeconds) const {
    if (importing_.load(std::memory_order_acquire)) return std::nullopt;
    // With no unit no pass runs (stop() returned after the last), whatever the switches say.
    const bool running = unit_ != nullptr;
    if (running && (bits() & (kLayering | kPunching | kArmRequested))) return std::nullopt;
    // A pass that began before the switches went off may still be writing.
    const dispatch::Reclaimer::Mark mark = passes_->mark();
    if (!(waitSeconds > 0 ? passes_->waitPassed(mark, waitSeconds) : passes_->passed(mark))) return std::nullopt;
    if (running && !tapeSettled_.load(std::memory_order_acquire)) return std::nullopt;  // a fade still writes
    return tapeWritePasses_.load(std::memory_order_relaxed);
}

std::shared_ptr<TapeLease> AudioEngine::leaseQuietTape(double waitSeconds) {
    if (!quietTape(waitSeconds)) return nullptr;
    const int64_t frames = loopFrames_.load(std::memory_order_relaxed);
    auto lease = std::make_shared<TapeLease>(loop_, frames, sampleRate_.load(std::memory_order_relaxed));
    std::erase_if(tapeLeases_, [](const std::weak_ptr<TapeLease>& l) { return l.expired(); });
    tapeLeases_.push_back(lease);
    return lease;
}

// The close takes each lease's lock, so a block being read ends first (release), and the switch
// the caller writes next is released to the render, which acquires it before it writes the tape.
void AudioEngine::closeTapeLeases() {
    for (const std::weak_ptr<TapeLease>& weak : tapeLeases_)
        if (const std::shared_ptr<TapeLease> lease = weak.lock()) lease->close();
    tapeLeases_.clear();
}

AudioEngine::WAVImport AudioEngine::importWAV(const std::string& source) {
    using Status = WAVImport::Status;
    std::string error;
    auto reader = audio::AudioFileReader::open(source, &error);
    if (!reader) return {Status::unreadable, 0, error};
    if (reader->frames() <= 0) return {Status::empty, 0, "the file holds no audio"};
    const int64_t n = std::min<int64_t>(reader->frames(), loop_.capacity());
    const int channels = reader->channels();

    // The render leaves the tape from its next pass on; one already inside it must end first.
    // A pass stalled inside a plug-in never does: give up rather than write under it.
    closeTapeLeases();  // the import writes the tape
    importing_.store(true, std::memory_order_relaxed);
    if (!passes_->waitPassed(passes_->mark(), kImportWaitSeconds)) {
        importing_.store(false, std::memory_order_release);
        return {Status::renderBusy, 0, "the audio thread is stuck inside a plug-in; try again"};
    }
    growQueue_.sync([&] { loop_.ensure(n, 3); });

    std::vector<float> block(static_cast<size_t>(channels * std::min(n, kBlockFrames)));
    int64_t copied = 0;
    std::string readError;
    while (copied < n) {
        const int64_t want = std::min(n - copied, kBlockFrames);
        const int64_t got = reader->read(block.data(), want, &error);
        if (got < 0) {
            log::line("Engine", "WAV import failed: " + error);
            readError = error;
            break;
        }
        if (got == 0) break;  // shorter than its header said
        for (int64_t i = 0; i < got; ++i) {
            const float* f = block.data() + i * channels;
            if (float* s = loop_.frameAt(copied + i)) {
                // A float file may hold NaN or infinity; on the tape it would play as NaN forever.
                const float left = std::isfinite(f[0]) ? f[0] : 0.0f;
                const float right = channels > 1 ? (std::isfinite(f[1]) ? f[1] : 0.0f) : left;
                s[0] = left;
                s[1] = right;
            }
        }
        copied += got;
    }
    // Nothing copied: the old loop's tape is untouched and stays the loop.
    if (copied > 0) {
        // The render applies the new length and playhead together at the start of its next
        // pass; with no render running (only the main thread starts one) they are set here too.
        pushRequest({.kind = EngineRequest::Kind::loadedLoop, .frame = copied});
        if (!alive_.load(std::memory_order_acquire)) {
            Published p = published();
            p.playhead = 0;
            p.loopFrames = copied;
            publish(p);
        }
    }
    importing_.store(false, std::memory_order_release);
    if (copied == 0)
        return readError.empty() ? WAVImport{Status::empty, 0, "the file holds no audio"}
                                 : WAVImport{Status::readFailed, 0, readError};
    // A read that failed part way keeps what came before it, and says so.
    return {Status::loaded, copied, readError};
}

}  // namespace tavrel
