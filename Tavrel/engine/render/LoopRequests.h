#pragma once
// One-shot requests the main thread leaves for the next render pass, however long it is in
// coming. Each request is state the next pass reads, not a queued entry, so none is ever lost: a
// repeated request acts once, the last seek wins, and a clear made while no pass runs (the audio
// server gone) still clears when audio returns. The pass takes them at its start (applyRequests).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrel {

class OneWriter;
namespace looper {
struct Core;
}
struct EngineTestAccess;

class LoopRequests {
public:
    // Record pressed during the first take: closes it at the playhead.
    void requestMark();
    // How many requests wait for a pass: a clear, a loaded loop, a seek and a mark (at most 4).
    size_t pendingRequests() const;

protected:
    explicit LoopRequests(OneWriter& writer) : writer_(writer) {}
    ~LoopRequests() = default;
    LoopRequests(const LoopRequests&) = delete;
    LoopRequests& operator=(const LoopRequests&) = delete;

private:
    friend class RenderPass;
    friend class TapeIO;
    friend struct EngineTestAccess;

    // main thread: back to no loop at the next pass; replaces a pending loaded loop.
    void postClear();
    // main thread: the playhead to `frame` at the next pass; replaces an earlier seek.
    void requestSeekFrame(int64_t frame);
    // main thread: a WAV import left `frames` frames on the tape; the next pass makes them the loop.
    void requestLoadedLoop(int64_t frames);
    // main thread: whether a loaded loop waits for its pass.
    bool loadedLoopPending() const { return loopRequest_.load(std::memory_order_acquire) >= 0; }

    // render thread: takes what was asked since the last pass into the playhead `pos` and the
    // loop length `frames`, through `core` (a clear resets its envelope); a mark keeps a first
    // take only past `firstTakeMinimum`; a take that filled the tape's `capacity` closes.
    void applyRequests(looper::Core& core, int64_t& pos, int64_t& frames, int64_t firstTakeMinimum, int64_t capacity);

    // Taken with exchange by the next pass, in this order: the loop request (a clear or a loaded
    // loop), then the seek, then the mark. A clear and a loaded loop share one word, so the later
    // of the two wins even when a pass falls between them; a clear followed by a load keeps the
    // clear's reset (kClearFirst). Each cancels a pending seek and mark before it is set, so a
    // seek made before it never lands in the loop that follows.
    static constexpr int64_t kNoLoopRequest = -1;
    static constexpr int64_t kClearOnly = -2;
    static constexpr int64_t kClearFirst = int64_t{1} << 62;  // with loaded frames: clear, then load
    // Whether the loop request `loop` clears the tape, alone or before a loaded loop.
    static constexpr bool clearsTape(int64_t loop) { return loop == kClearOnly || (loop >= 0 && (loop & kClearFirst)); }

    OneWriter& writer_;
    std::atomic<int64_t> loopRequest_{kNoLoopRequest};  // ≥ 0: frames of a loaded loop
    std::atomic<int64_t> seekTarget_{-1};               // -1: none
    std::atomic<bool> markRequested_{false};
};

}  // namespace tavrel
