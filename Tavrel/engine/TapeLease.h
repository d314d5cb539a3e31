#pragma once
// Reading the loop off the tape from a worker while the render keeps running: a lease is handed
// out (TapeIO::leaseQuietTape, main thread) only while nothing records onto the tape, and
// the main thread closes every lease (TapeIO::closeTapeLeases) before it does anything that
// may write the tape again. A worker reads the tape a block at a time under the lease's lock, so
// the close waits at most for one block's copy, never for the disk, and no block is read while
// the render writes it. A closed lease reads nothing more; the worker gives up.
//   main thread: leaseQuietTape / closeTapeLeases
//   worker:      read() blocks in order, peaks(), or writeLeasedWAV() for both
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

class LoopBuffer;

class TapeLease {
public:
    TapeLease(const LoopBuffer& tape, int64_t frames, double sampleRate)
        : frames(frames), sampleRate(sampleRate), tape_(tape) {}
    TapeLease(const TapeLease&) = delete;
    TapeLease& operator=(const TapeLease&) = delete;

    const int64_t frames;  // the loop's length when the lease was given
    const double sampleRate;

    // any thread but the render: copies tape frames [from, from + count) into `out` as
    // interleaved stereo (a missing chunk as silence); false once the lease is closed.
    bool read(int64_t from, int64_t count, float* out);
    // The peak magnitude of either side per bin, sampled as TapeIO::waveform samples the
    // tape; none once the lease is closed.
    std::optional<std::vector<float>> peaks(int bins);
    // main thread (through TapeIO::closeTapeLeases): waits for a read in progress.
    void close();

private:
    const LoopBuffer& tape_;
    std::mutex mutex_;  // held for one block's copy
    bool open_ = true;  // guarded by mutex_
};

// The leases given out, so that all can be closed at once. main thread only.
class TapeLeases {
public:
    // Keeps `lease` among those closeAll closes; forgets leases their readers let go.
    void add(const std::shared_ptr<TapeLease>& lease);
    // Closes every lease given; returns once no worker reads the tape.
    void closeAll();

private:
    std::vector<std::weak_ptr<TapeLease>> leases_;
};

// Writes the leased loop as a 16-bit stereo WAV at `target` (a temporary beside it, flushed and
// renamed over it). False with `why` set on failure, which is logged as "WAV export failed: …",
// or when the lease was closed meanwhile (not logged; `closed` is then set). Any thread but the
// main thread and the render: it waits for the disk.
bool writeLeasedWAV(TapeLease& lease, const std::filesystem::path& target, std::string* why, bool* closed);

}  // namespace tavrel
