// Seeking, the waveform, the loop as a WAV file, and the leases a save reads the quiet tape by. All run
// on the main thread while the render pass keeps running; the tape is read and written through
// its chunk table, so a missing chunk reads as silence and swallows writes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Tavrel/engine/TapeIO.h"

#include "Tavrel/engine/render/LoopControls.h"
#include "Tavrel/engine/render/LoopReadout.h"
#include "Tavrel/engine/render/LoopRequests.h"
#include "Tavrel/engine/render/RenderGate.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/Resampler.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

// Frames per block when streaming the tape to or from a file: 256 KiB of interleaved stereo.
constexpr int64_t kBlockFrames = 32768;
// How long an import waits for a render pass still inside the tape; a pass is one period.
constexpr double kImportWaitSeconds = 0.2;

// A file's blocks as finite stereo at the tape's rate: read into input(), then convert().
class StereoBlocks {
public:
    StereoBlocks(int channels, audio::Resampler* resampler)
        : channels_(channels),
          resampler_(resampler),
          block_(static_cast<size_t>(channels * kBlockFrames)),
          stereo_(static_cast<size_t>(2 * kBlockFrames)) {}

    float* input() { return block_.data(); }
    // Converts the `got` frames read into input(); false when the resampler failed.
    bool convert(int64_t got, bool atEnd, std::string* error) {
        for (int64_t i = 0; i < got; ++i) {
            const float* f = block_.data() + i * channels_;
            // A float file may hold NaN or infinity; on the tape it would play as NaN forever.
            const float left = std::isfinite(f[0]) ? f[0] : 0.0f;
            stereo_[static_cast<size_t>(2 * i)] = left;
            stereo_[static_cast<size_t>(2 * i + 1)] = channels_ > 1 ? (std::isfinite(f[1]) ? f[1] : 0.0f) : left;
        }
        out_ = stereo_.data();
        count_ = got;
        if (!resampler_) return true;
        if (!resampler_->process(stereo_.data(), got, atEnd, converted_, error)) return false;
        // Finite samples near the float's limit can overflow in the converter's filter.
        for (float& sample : converted_)
            if (!std::isfinite(sample)) sample = 0.0f;
        out_ = converted_.data();
        count_ = static_cast<int64_t>(converted_.size() / 2);
        return true;
    }
    const float* out() const { return out_; }  // interleaved stereo
    int64_t count() const { return count_; }   // frames in out()

private:
    const int channels_;
    audio::Resampler* const resampler_;  // none: the file is at the tape's rate
    std::vector<float> block_, stereo_, converted_;
    const float* out_ = nullptr;
    int64_t count_ = 0;
};

// Writes stereo onto the tape from its first frame on, up to its capacity, asking the grow queue
// for each chunk as the writing reaches it.
class TapeFiller {
public:
    TapeFiller(LoopBuffer& loop, dispatch::SerialQueue& grow) : loop_(loop), grow_(grow), capacity_(loop.capacity()) {}

    bool full() const { return written_ >= capacity_; }
    int64_t written() const { return written_; }
    // Frames offered that did not fit.
    bool overflowed() const { return overflowed_; }
    void append(const float* stereo, int64_t frames) {
        const int64_t count = std::min(frames, capacity_ - written_);
        if (count < frames) overflowed_ = true;
        if (count <= 0) return;
        if (written_ + count > resident_) {
            const int64_t last = written_ + count - 1;
            grow_.sync([&] { loop_.ensure(last, 1); });
            resident_ = std::min(capacity_, (last / loop_.chunkFrames + 1) * loop_.chunkFrames);
        }
        for (int64_t i = 0; i < count; ++i) {
            if (float* s = loop_.frameAt(written_ + i)) {
                s[0] = stereo[2 * i];
                s[1] = stereo[2 * i + 1];
            }
        }
        written_ += count;
    }

private:
    LoopBuffer& loop_;
    dispatch::SerialQueue& grow_;
    const int64_t capacity_;
    int64_t resident_ = 0;  // frames whose chunks exist
    int64_t written_ = 0;
    bool overflowed_ = false;
};

}  // namespace

TapeIO::TapeIO(double maxMinutes, Parts parts)
    : loop_(4, 10.0, maxMinutes, 48000.0),
      gate_(parts.gate),
      controls_(parts.controls),
      readout_(parts.readout),
      requests_(parts.requests),
      leases_(parts.leases),
      mainQueue_(parts.mainQueue),
      audioRuns_(std::move(parts.audioRuns)) {}

void TapeIO::endLoads() {
    loadsLive_.end();   // a load's outcome leaves the engine alone from here
    closeTapeLeases();  // a save reading the tape stops before the tape goes
    // A load in flight stops at its next block; none runs while the rest goes.
    cancelLoad();
    loader_.sync([] {});
}

bool TapeIO::gateOpen() const { return gate_.alive_.load(std::memory_order_acquire); }

void TapeIO::publishLoop(int64_t frames) {
    LoopReadout::Published p = readout_.published();
    p.playhead = 0;
    p.loopFrames = frames;
    readout_.publish(p);
}

void TapeIO::requestClear() {
    // A loop still loading would otherwise arrive after the clear.
    cancelLoad();
    tapeRate_.store(readout_.sampleRate(), std::memory_order_relaxed);
    requests_.postClear();
    // With no pass running the main thread may publish: the face sees no loop while audio is away.
    if (!gateOpen()) publishLoop(0);
}

void TapeIO::seek(double fraction) {
    const int64_t frames = readout_.loopFrames();
    if (frames < 1 || !std::isfinite(fraction)) return;
    const double product = static_cast<double>(frames) * fraction;
    // Clamp in double first: a huge fraction must not overflow the integer conversion.
    const double clamped = std::clamp(product, 0.0, static_cast<double>(frames - 1));
    requests_.requestSeekFrame(static_cast<int64_t>(clamped));
}

std::vector<std::pair<float, float>> TapeIO::waveform(int bins) const {
    const EngineReadout now = readout_.readout();  // length and playhead of one pass
    const int64_t frames = now.loopFrames;
    const int64_t head = now.playhead;
    if (frames == 0 && head == 0) return sampledPeaks(loop_, 0, bins);  // nothing recorded yet
    return sampledPeaks(loop_, frames >= 1 ? frames : std::max<int64_t>(head, 1), bins);
}

std::optional<TapeIO::WAVExport> TapeIO::exportWAV(const std::optional<std::string>& destination, std::string* why) {
    const int64_t n = readout_.loopFrames();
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

    // Read under a lease of the quiet tape, as a save reads it: a file written while a pass
    // overdubs would hold parts of two laps. Only this thread could close the lease meanwhile.
    const std::shared_ptr<TapeLease> lease = leaseQuietTape(kImportWaitSeconds);
    if (!lease) return fail("the loop is being recorded");
    bool closed = false;
    if (!writeLeasedWAV(*lease, target, why, &closed)) return std::nullopt;  // logged there
    // Labelled with the rate its samples were recorded or loaded at, whatever the session runs at now.
    return WAVExport{target.string(), lease->frames, lease->sampleRate};
}

// Recording can start only from the main thread (a record press, DROP, an armed toggle it made,
// play resuming with one of those on, a start of audio), so once this holds, the main thread may
// read the tape until it does one of those: the passes that run meanwhile only read it.
bool TapeIO::quietTape(double waitSeconds) const {
    if (gate_.importing_.load(std::memory_order_acquire)) return false;
    // With no unit no pass runs (stop() returned after the last), whatever the switches say.
    const bool running = audioRuns_();
    // A loaded loop the render has not taken yet: its samples are on the tape, its length is not
    // (with the render gate shut, the load published its length itself).
    if (gateOpen() && requests_.loadedLoopPending()) return false;
    // Stopped, no pass writes the tape: setPlaying closes the leases before play resumes.
    if (running && controls_.playing() && controls_.tapeSwitchOn()) return false;
    // A pass that began before the switches went off may still be writing.
    dispatch::Reclaimer& passes = *gate_.passes_;
    const dispatch::Reclaimer::Mark mark = passes.mark();
    if (!(waitSeconds > 0 ? passes.waitPassed(mark, waitSeconds) : passes.passed(mark))) return false;
    return !running || readout_.tapeSettled_.load(std::memory_order_acquire);  // unsettled: a fade still writes
}

std::shared_ptr<TapeLease> TapeIO::leaseQuietTape(double waitSeconds) {
    if (!quietTape(waitSeconds)) return nullptr;
    auto lease = std::make_shared<TapeLease>(loop_, readout_.loopFrames(), tapeRate_.load(std::memory_order_relaxed));
    leases_.add(lease);
    return lease;
}

// ---- Loading a file onto the tape ----
//
// The copy runs on the loader queue (importWAV: on the caller's thread). It takes the tape from
// the render (importing_), reads the file block by block, converts it to the session's rate and
// writes it into chunks the grow queue makes as the copy reaches them, so memory grows with the
// copy and a cancelled load stops within a block. Its outcome lands on the main queue, which
// alone pushes requests and hands the tape back.

WAVImport TapeIO::copyOntoTape(TapeLoad& load, double rate) {
    using Status = WAVImport::Status;
    std::string error;
    auto reader = audio::AudioFileReader::open(load.source(), &error);
    if (!reader) {
        // Nothing is in it at all (a disk that filled before its first write): no audio, not a bad file.
        std::error_code ec;
        if (fs::is_regular_file(load.source(), ec) && fs::file_size(load.source(), ec) == 0 && !ec)
            return {Status::empty, 0, "the file is empty"};
        return {Status::unreadable, 0, error};
    }
    if (reader->frames() <= 0) return {Status::empty, 0, "the file holds no audio"};
    const double fileRate = reader->sampleRate();
    if (!(rate > 0)) rate = fileRate;  // no session rate yet: the file's is as good as any
    // Progress counts what fits on the tape: a file longer than it is cut there.
    const double fits = std::ceil(static_cast<double>(loop_.capacity()) * fileRate / rate);
    load.total_.store(std::min<int64_t>(reader->frames(), static_cast<int64_t>(fits)), std::memory_order_relaxed);
    std::unique_ptr<audio::Resampler> resampler;
    if (fileRate != rate) {
        resampler = audio::Resampler::make(2, rate / fileRate, &error);
        if (!resampler) return {Status::unreadable, 0, error};
    }

    const std::string name = fs::path(load.source()).filename().string();
    log::line("Engine", "loading " + name + ": " + std::to_string(reader->frames()) + " frames at " +
                            std::to_string(static_cast<int64_t>(fileRate)) + " Hz for a tape at " +
                            std::to_string(static_cast<int64_t>(rate)) + " Hz");

    // The render leaves the tape from its next pass on; one already inside it must end first.
    // A pass stalled inside a plug-in never does: give up rather than write under it.
    gate_.importing_.store(true, std::memory_order_relaxed);
    dispatch::Reclaimer& passes = *gate_.passes_;
    if (!passes.waitPassed(passes.mark(), kImportWaitSeconds))
        return {Status::renderBusy, 0, "the audio thread is stuck inside a plug-in; try again"};

    StereoBlocks blocks(reader->channels(), resampler.get());
    TapeFiller tape(loop_, growQueue_);
    std::string readError;
    bool atEnd = false;
    while (!atEnd && !tape.full()) {
        if (load.cancelled()) {
            log::line("Engine", "loading " + name + " stopped after " +
                                    std::to_string(load.read_.load(std::memory_order_relaxed)) + " of " +
                                    std::to_string(reader->frames()) + " frames");
            return {Status::cancelled, tape.written(), "cancelled"};
        }
        const int64_t got = reader->read(blocks.input(), kBlockFrames, &error);
        if (got >= 0) {
            load.read_.fetch_add(got, std::memory_order_relaxed);
            // Shorter than its header said, or done: either way the converter's tail comes now.
            atEnd = got == 0 || load.read_.load(std::memory_order_relaxed) >= reader->frames();
        }
        if (got < 0 || !blocks.convert(got, atEnd, &error)) {
            log::line("Engine", "WAV import failed: " + error);
            readError = error;
            break;
        }
        tape.append(blocks.out(), blocks.count());
    }
    if (tape.written() == 0)
        return readError.empty() ? WAVImport{Status::empty, 0, "the file holds no audio"}
                                 : WAVImport{Status::readFailed, 0, readError};
    // A read that failed part way keeps what came before it, and says so.
    WAVImport loaded{Status::loaded, tape.written(), readError, rate};
    loaded.cutToTape = tape.overflowed() || (tape.full() && !atEnd);
    loaded.fileFrames = load.read_.load(std::memory_order_relaxed);
    loaded.fileRate = fileRate;
    if (loaded.cutToTape)
        log::line("Engine", "loading " + name + ": longer than the tape, cut to its " + std::to_string(tape.written()) +
                                " frames");
    return loaded;
}

void TapeIO::finishLoad(TapeLoad& load, WAVImport result) {
    using Status = WAVImport::Status;
    if (load.cancelled() && result.status == Status::loaded) result = {Status::cancelled, result.frames, "cancelled"};
    // A cancelled copy left part of its file on the tape: whatever loop was there is gone.
    if (load.sequence_ > loadsSettled_)
        tapeTouched_ = tapeTouched_ || (result.status == Status::cancelled && result.frames > 0);
    if (result.status != Status::loaded) result.frames = 0;
    // Superseded: the newer load has the tape by now, and its own outcome hands it back.
    if (load_.get() == &load) {
        if (result.status == Status::loaded) {
            // The render applies the new length and playhead together at the start of its next
            // pass; with no render running (only the main thread starts one) they are set here too.
            tapeRate_.store(result.sampleRate, std::memory_order_relaxed);
            requests_.requestLoadedLoop(result.frames);
        } else if (tapeTouched_) {
            requestClear();
        }
        if ((result.status == Status::loaded || tapeTouched_) && !gateOpen()) publishLoop(result.frames);
        tapeTouched_ = false;
        loadsSettled_ = load.sequence_;
        gate_.importing_.store(false, std::memory_order_release);
        load_.reset();
    }
    load.result_ = std::move(result);
    load.finished_ = true;
}

WAVImport TapeIO::importWAV(const std::string& source) {
    closeTapeLeases();  // the import writes the tape
    cancelLoad();
    loader_.sync([] {});  // a cancelled load ends at its next block; its outcome is superseded
    auto load = std::make_shared<TapeLoad>(source);
    load->sequence_ = ++loadsAsked_;
    load_ = load;
    finishLoad(*load, copyOntoTape(*load, readout_.sampleRate()));
    return load->result();
}

std::shared_ptr<const TapeLoad> TapeIO::loadWAV(const std::string& source) {
    // The load writes the tape: no save may read it from here until the outcome lands (leases
    // and importing_ are the main thread's to change before the copy starts on the loader).
    closeTapeLeases();
    gate_.importing_.store(true, std::memory_order_relaxed);
    cancelLoad();
    auto load = std::make_shared<TapeLoad>(source);
    load->sequence_ = ++loadsAsked_;
    load_ = load;
    const double rate = readout_.sampleRate();
    // Captured here, on the main thread: the engine's members may be going while the copy ends.
    dispatch::MainQueue& mainQueue = mainQueue_;
    const dispatch::WeakToken alive = loadsLive_.token();
    loader_.async([this, load, rate, alive, &mainQueue] {
        if (load->cancelled() || !alive.alive()) {
            mainQueue.post(alive.wrap([this, load] {
                finishLoad(*load, {WAVImport::Status::cancelled, 0, "cancelled"});
            }));
            return;
        }
        WAVImport result = copyOntoTape(*load, rate);
        mainQueue.post(alive.wrap([this, load, result = std::move(result)] { finishLoad(*load, result); }));
    });
    return load;
}

void TapeIO::cancelLoad() {
    if (load_) load_->cancel();
}

}  // namespace tavrel
