#include "Tavrel/engine/TapeLease.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tavrel/engine/render/LoopBuffer.h"
#include "platform/audio/AudioFile.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {

namespace fs = std::filesystem;

namespace {

// Frames per block read under the lease's lock: 256 KiB of interleaved stereo.
constexpr int64_t kLeaseBlockFrames = 32768;

}  // namespace

void TapeLeases::add(const std::shared_ptr<TapeLease>& lease) {
    std::erase_if(leases_, [](const std::weak_ptr<TapeLease>& l) { return l.expired(); });
    leases_.push_back(lease);
}

// The close takes each lease's lock, so a block being read ends first (release), and the switch
// the caller writes next is released to the render, which acquires it before it writes the tape.
void TapeLeases::closeAll() {
    for (const std::weak_ptr<TapeLease>& weak : leases_)
        if (const std::shared_ptr<TapeLease> lease = weak.lock()) lease->close();
    leases_.clear();
}

bool TapeLease::read(int64_t from, int64_t count, float* out) {
    std::lock_guard hold(mutex_);
    if (!open_) return false;
    for (int64_t done = 0; done < count;) {
        const int64_t frame = from + done;
        const int64_t c = frame / tape_.chunkFrames;
        const int64_t offset = frame - c * tape_.chunkFrames;
        const int64_t run = std::min(count - done, tape_.chunkFrames - offset);
        if (const float* chunk = tape_.chunk(c))
            std::memcpy(out + 2 * done, chunk + 2 * offset, static_cast<size_t>(2 * run) * sizeof(float));
        else
            std::fill_n(out + 2 * done, 2 * run, 0.0f);
        done += run;
    }
    return true;
}

std::optional<std::vector<float>> TapeLease::peaks(int bins) {
    std::lock_guard hold(mutex_);
    if (!open_) return std::nullopt;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(std::max(bins, 1)));
    for (const auto& [left, right] : sampledPeaks(tape_, frames, bins)) out.push_back(std::max(left, right));
    return out;
}

void TapeLease::close() {
    std::lock_guard hold(mutex_);
    open_ = false;
}

bool writeLeasedWAV(TapeLease& lease, const fs::path& target, std::string* why, bool* closed) {
    *closed = false;
    auto fail = [why](const std::string& error) {
        log::line("Engine", "WAV export failed: " + error);
        if (why) *why = error;
        return false;
    };
    auto giveUp = [why, closed] {
        // Not a failure of the disk: the save reads the loop again once the tape is quiet.
        *closed = true;
        if (why) *why = "the loop was recorded on while it was saved";
        return false;  // the writer and the temporary file go with their owners
    };
    if (lease.frames < 1) {
        if (why) *why = "there is no loop";
        return false;
    }
    // A killed save's leftover (up to a loop's size) goes first.
    paths::sweepStaleTemporaries(target);
    paths::AtomicFileWriter file(target);
    if (file.error()) return fail("cannot create a file beside " + target.string() + ": " + file.error().message());
    std::string error;
    auto writer = audio::AudioFileWriter::createWAV16(file.temporaryPath().string(), lease.sampleRate, 2, &error);
    if (!writer) return fail(error);
    std::vector<float> block(static_cast<size_t>(2 * std::min(lease.frames, kLeaseBlockFrames)));
    for (int64_t done = 0; done < lease.frames;) {
        const int64_t count = std::min(lease.frames - done, kLeaseBlockFrames);
        if (!lease.read(done, count, block.data())) return giveUp();
        if (!writer->write(block.data(), count, &error)) return fail(error);
        done += count;
    }
    // Every block was read while nothing recorded: the file is one whole loop, whatever came after.
    if (!writer->close(&error)) return fail(error);
    if (const auto committed = file.commit()) return fail(committed.message());
    return true;
}

}  // namespace tavrel
