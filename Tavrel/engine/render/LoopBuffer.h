#pragma once
// The chunked stereo loop tape. Chunks are allocated off the render thread (ensure) and
// published into a table of pointers; the render thread only reads that table, so a chunk
// that is not there yet reads as silence and swallows writes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tavrel {

class LoopBuffer {
public:
    LoopBuffer(int poolTarget, double chunkSeconds, double maxMinutes, double sampleRate);
    ~LoopBuffer();
    LoopBuffer(const LoopBuffer&) = delete;
    LoopBuffer& operator=(const LoopBuffer&) = delete;

    const int64_t chunkFrames;  // frames per chunk
    const int64_t maxChunks;    // chunk slots in the table
    const int64_t chunkStride;  // floats per chunk (interleaved stereo)
    const int poolTarget;

    int64_t capacity() const { return chunkFrames * maxChunks; }

    // grow queue only (or before rendering starts): make sure every chunk from slot 0 up to the
    // one holding `frame` plus `ahead` - 1 after it exists, then refill the pool. A placed chunk
    // stays for the tape's life, so nothing is ever retired.
    void ensure(int64_t frame, int64_t ahead);

    // any thread: the chunk in slot c, or null when it is missing or c is out of range.
    float* chunk(int64_t c) const {
        if (c < 0 || c >= maxChunks) return nullptr;
        return chunks_[c].load(std::memory_order_acquire);
    }
    // any thread: pointer to the left sample of `frame` (right follows it), or null.
    float* frameAt(int64_t frame) const {
        if (frame < 0) return nullptr;
        const int64_t c = frame / chunkFrames;
        float* p = chunk(c);
        return p ? p + 2 * (frame - c * chunkFrames) : nullptr;
    }

    // grow queue only (read by tests and diagnostics once the queue is idle)
    int64_t allocatedHigh() const { return allocatedHigh_; }
    int64_t residentChunks() const { return residentChunks_; }
    size_t poolSize() const { return pool_.size(); }
    // True once an allocation failed; the slot stays empty (silence) instead of aborting.
    bool allocationFailed() const { return allocationFailed_.load(std::memory_order_relaxed); }

    // Tests can make chunk allocation fail to exercise the empty-slot path.
    void setAllocationFailureForTesting(bool fail) { failAllocations_ = fail; }

private:
    float* allocateZeroedChunk();

    std::unique_ptr<std::atomic<float*>[]> chunks_;
    int64_t allocatedHigh_ = 0;
    int64_t residentChunks_ = 0;
    std::vector<float*> pool_;
    std::atomic<bool> allocationFailed_{false};
    bool failAllocations_ = false;
};

// any thread but the render: the peak magnitude of each side over `bins` (at least 1) equal
// spans of frames [0, total), each sampled at 64 frames at most; a missing chunk reads as silence.
std::vector<std::pair<float, float>> sampledPeaks(const LoopBuffer& tape, int64_t total, int bins);

}  // namespace tavrel
