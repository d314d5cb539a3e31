#pragma once
// A copy of the loop for saving, taken off the tape in slices on the main thread while nothing
// records onto it (AudioEngine::quietTape), and written out by a worker as the slices arrive, so
// the disk never holds up the main thread and the copy never reads frames the render writes.
//   main thread: copyNext() until complete(), or abandon() when the tape changed in between
//   worker:      waitSlice() in order, then peaks(); writeSnapshotWAV() does both for a WAV
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

class AudioEngine;

class LoopSnapshot {
public:
    LoopSnapshot(int64_t frames, int64_t sliceFrames, double sampleRate);
    LoopSnapshot(const LoopSnapshot&) = delete;
    LoopSnapshot& operator=(const LoopSnapshot&) = delete;

    const int64_t frames;
    const int64_t sliceFrames;
    const double sampleRate;

    size_t sliceCount() const { return slices_.size(); }
    int64_t framesIn(size_t slice) const;

    // main thread, only while the engine's quietTape() holds: copies the next slice off the tape.
    void copyNext(const AudioEngine& engine);
    bool complete() const;
    // any thread: the copy will not be finished (the tape was written between slices); a writer
    // waiting for a slice gives up.
    void abandon();
    bool abandoned() const;

    // worker: waits until slice `i` is copied; null once abandoned.
    const float* waitSlice(size_t i) const;
    // worker, once complete: the peak magnitude of either side per bin, sampled as the engine's
    // waveform() samples the tape.
    std::vector<float> peaks(int bins) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<float[]>> slices_;  // filled in order by copyNext
    size_t copied_ = 0;                             // guarded by mutex_
    bool abandoned_ = false;                        // guarded by mutex_
};

// Writes the snapshot as a 16-bit stereo WAV at `target` (a temporary beside it, flushed and
// renamed over it), slice by slice as they arrive. False with `why` set on failure, which is
// logged as "WAV export failed: …", or when the copy was abandoned (not logged). Any thread but
// the main thread: it waits for the copy and the disk.
bool writeSnapshotWAV(const LoopSnapshot& snapshot, const std::filesystem::path& target, std::string* why);

}  // namespace tavrel
