/*
 * Holds the tape's memory as separately allocated chunks behind a fixed table of atomic pointers,
 * so the loop can grow while it is being read. The constructor sizes the table once, and ensure()
 * then fills empty slots from slot 0 upwards, taking zeroed chunks from a small pool before
 * allocating new ones. Readers reach the samples through the table, as sampledPeaks does for its
 * bins. A slot goes from null to a chunk once and keeps it until the destructor.
 */
#include "Tavrel/engine/render/LoopBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/log/Log.h"

namespace tavrel {

namespace {

// The negated comparison also catches NaN, which fails every ordering test. The upper cap keeps
// the cast defined and leaves room for doubling a chunk's frames into its stride.
int64_t truncatedAtLeastOne(double value) {
    // Non-finite or absurd sizes are a caller's mistake; keep the tape usable rather than UB.
    if (!(value >= 1.0)) return 1;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(value);
}

}  // namespace

LoopBuffer::LoopBuffer(int poolTargetArg, double chunkSeconds, double maxMinutes, double sampleRate)
    : chunkFrames(truncatedAtLeastOne(chunkSeconds * sampleRate)),
      maxChunks(chunkSeconds > 0 ? truncatedAtLeastOne(maxMinutes * 60.0 / chunkSeconds) : 1),
      chunkStride(chunkFrames * 2),
      poolTarget(std::max(poolTargetArg, 1)),
      chunks_(new std::atomic<float*>[static_cast<size_t>(maxChunks)]) {
    for (int64_t c = 0; c < maxChunks; ++c) chunks_[c].store(nullptr, std::memory_order_relaxed);
}

LoopBuffer::~LoopBuffer() {
    for (int64_t c = 0; c < maxChunks; ++c) std::free(chunks_[c].load(std::memory_order_relaxed));
    for (float* p : pool_) std::free(p);
}

float* LoopBuffer::allocateZeroedChunk() {
    float* chunk =
        failAllocations_ ? nullptr : static_cast<float*>(std::malloc(static_cast<size_t>(chunkStride) * sizeof(float)));
    if (!chunk) {
        // The exchange lets only the first failure log, since ensure() may retry on each call.
        if (!allocationFailed_.exchange(true, std::memory_order_relaxed))
            log::linef("LoopBuffer", "chunk allocation failed — tape stays silent past %lld frames",
                       static_cast<long long>(residentChunks_ * chunkFrames));
        return nullptr;
    }
    // Writing every float also faults the pages in here, so the render thread's first write
    // into a fresh chunk never takes a page fault.
    volatile float* touch = chunk;
    for (int64_t i = 0; i < chunkStride; ++i) touch[i] = 0.0f;
    return chunk;
}

// With 1000-frame chunks, frame 2500 and ahead 2 give first 2 and end 4, so slots 0 to 3 are
// filled.
void LoopBuffer::ensure(int64_t frame, int64_t ahead) {
    const int64_t clampedFrame = std::clamp<int64_t>(frame, 0, capacity());
    const int64_t first = clampedFrame / chunkFrames;
    const int64_t end = first + std::clamp<int64_t>(ahead, 1, maxChunks);
    const int64_t limit = std::min(end, maxChunks);

    for (int64_t c = 0; c < limit; ++c) {
        if (chunks_[c].load(std::memory_order_relaxed)) continue;
        float* chunk = nullptr;
        if (!pool_.empty()) {
            chunk = pool_.back();
            pool_.pop_back();
        } else {
            chunk = allocateZeroedChunk();
            if (!chunk) break;  // out of memory: the rest stays silent; try again next tick
        }
        // Release pairs with the acquire load in chunk(): a thread that sees the pointer also sees
        // the zeroed samples.
        chunks_[c].store(chunk, std::memory_order_release);
        ++residentChunks_;
    }
    allocatedHigh_ = std::max(allocatedHigh_, limit);

    while (static_cast<int>(pool_.size()) < poolTarget) {
        float* chunk = allocateZeroedChunk();
        if (!chunk) break;
        pool_.push_back(chunk);
    }
}

// Bin edges come from integer division, so 10 frames in 4 bins split at 0, 2, 5, 7 and 10. With
// fewer frames than bins, each bin still covers one frame, and neighbours may repeat it.
std::vector<std::pair<float, float>> sampledPeaks(const LoopBuffer& tape, int64_t total, int bins) {
    const int64_t n = std::max(bins, 1);
    std::vector<std::pair<float, float>> peaks(static_cast<size_t>(n), {0.0f, 0.0f});
    for (int64_t i = 0; total >= 1 && i < n; ++i) {
        const int64_t start = i * total / n;
        const int64_t end = std::max(start + 1, (i + 1) * total / n);
        const int64_t span = end - start;
        const int64_t step = span < 64 ? 1 : span / 64;
        float left = 0.0f, right = 0.0f;
        for (int64_t j = start; j < end; j += step) {
            if (const float* s = tape.frameAt(j)) {
                left = std::max(left, std::fabs(s[0]));
                right = std::max(right, std::fabs(s[1]));
            }
        }
        peaks[static_cast<size_t>(i)] = {left, right};
    }
    return peaks;
}

}  // namespace tavrel
