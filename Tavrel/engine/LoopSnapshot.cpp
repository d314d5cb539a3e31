/*
 * Passes a loop from the thread that copies it to the thread that writes it, one slice at a time.
 * copyNext() fills a slice outside the lock, then raises copied_ under mutex_ and wakes the
 * waiters, so waitSlice() hands out only full slices. abandon() wakes the same waiters with null,
 * which ends writeSnapshotWAV() before its commit.
 */
#include "Tavrel/engine/LoopSnapshot.h"

#include <algorithm>
#include <cmath>

#include "Tavrel/engine/AudioEngine.h"
#include "platform/audio/AudioFile.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {

namespace fs = std::filesystem;

// The slice count rounds up: 100000 frames in slices of 32768 make 4. Zero frames make no slices,
// so complete() holds from the start.
LoopSnapshot::LoopSnapshot(int64_t framesArg, int64_t sliceFramesArg, double sampleRateArg)
    : frames(std::max<int64_t>(framesArg, 0)),
      sliceFrames(std::max<int64_t>(sliceFramesArg, 1)),
      sampleRate(sampleRateArg),
      slices_(static_cast<size_t>((frames + sliceFrames - 1) / sliceFrames)) {}

// The last slice holds the remainder, here 100000 - 3 * 32768 = 1696 frames. The index must be
// below sliceCount().
int64_t LoopSnapshot::framesIn(size_t slice) const {
    return std::min(sliceFrames, frames - static_cast<int64_t>(slice) * sliceFrames);
}

void LoopSnapshot::copyNext(const AudioEngine& engine) {
    size_t next;
    {
        std::lock_guard hold(mutex_);
        if (abandoned_ || copied_ >= slices_.size()) return;
        next = copied_;
    }
    // Only this thread fills slices, and the writer reads slice `next` only after copied_ passes it.
    const int64_t count = framesIn(next);
    // The floats start uninitialised, so copyTape() must fill all 2 * count of them.
    slices_[next] = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(2 * count));
    engine.copyTape(static_cast<int64_t>(next) * sliceFrames, count, slices_[next].get());
    {
        std::lock_guard hold(mutex_);
        copied_ = next + 1;
    }
    changed_.notify_all();
}

bool LoopSnapshot::complete() const {
    std::lock_guard hold(mutex_);
    return !abandoned_ && copied_ == slices_.size();
}

void LoopSnapshot::abandon() {
    {
        std::lock_guard hold(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

bool LoopSnapshot::abandoned() const {
    std::lock_guard hold(mutex_);
    return abandoned_;
}

// An index at or past sliceCount() would wait until abandon(). Abandoning hides even slices
// already copied.
const float* LoopSnapshot::waitSlice(size_t i) const {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return abandoned_ || copied_ > i; });
    return abandoned_ ? nullptr : slices_[i].get();
}

std::vector<float> LoopSnapshot::peaks(int bins) const {
    const int64_t n = std::max(bins, 1);
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    if (frames < 1 || !complete()) return out;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t start = i * frames / n;
        // With more bins than frames, each bin still reads one frame: 3 frames in 4 bins read
        // frames 0, 0, 1 and 2.
        const int64_t end = std::max(start + 1, (i + 1) * frames / n);
        const int64_t span = end - start;
        // A span of 1000 gives step 15 and 67 frames read, so a short peak between them can be
        // missed.
        const int64_t step = span < 64 ? 1 : span / 64;
        float peak = 0.0f;
        for (int64_t j = start; j < end; j += step) {
            // No lock is needed: once complete, copyNext() returns without touching the slices.
            const float* s = slices_[static_cast<size_t>(j / sliceFrames)].get() + 2 * (j % sliceFrames);
            peak = std::max({peak, std::fabs(s[0]), std::fabs(s[1])});
        }
        out[static_cast<size_t>(i)] = peak;
    }
    return out;
}

bool writeSnapshotWAV(const LoopSnapshot& snapshot, const fs::path& target, std::string* why) {
    auto fail = [why](const std::string& error) {
        log::line("Engine", "WAV export failed: " + error);
        if (why) *why = error;
        return false;
    };
    if (snapshot.frames < 1) {
        if (why) *why = "there is no loop";
        return false;
    }
    // A killed save's leftover (up to a loop's size) goes first.
    paths::sweepStaleTemporaries(target);
    paths::AtomicFileWriter file(target);
    if (file.error()) return fail("cannot create a file beside " + target.string() + ": " + file.error().message());
    std::string error;
    auto writer = audio::AudioFileWriter::createWAV16(file.temporaryPath().string(), snapshot.sampleRate, 2, &error);
    if (!writer) return fail(error);
    for (size_t i = 0; i < snapshot.sliceCount(); ++i) {
        const float* slice = snapshot.waitSlice(i);
        if (!slice) {
            // Not a failure of the disk: the save copies the loop again once the tape is quiet.
            if (why) *why = "the loop changed while it was copied";
            return false;  // the writer and the temporary file go with their owners
        }
        if (!writer->write(slice, snapshot.framesIn(i), &error)) return fail(error);
    }
    if (!writer->close(&error)) return fail(error);
    // The target is replaced only here, after every slice is written and the writer closed.
    if (const auto committed = file.commit()) return fail(committed.message());
    return true;
}

}  // namespace tavrel
