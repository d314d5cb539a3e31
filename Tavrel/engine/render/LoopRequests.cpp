#include "Tavrel/engine/render/LoopRequests.h"

#include <algorithm>
#include <cassert>

#include "Tavrel/engine/render/LoopControls.h"
#include "Tavrel/engine/render/LooperCore.h"

namespace tavrel {

// Release: a pass that takes a request also sees what the main thread did before making it
// (an import's samples on the tape).

void LoopRequests::postClear() {
    writer_.checkWriterThread();
    // A seek or mark asked before the clear is moot.
    seekTarget_.store(-1, std::memory_order_relaxed);
    markRequested_.store(false, std::memory_order_relaxed);
    loopRequest_.store(kClearOnly, std::memory_order_release);  // replaces a pending loaded loop
}

void LoopRequests::requestMark() {
    writer_.checkWriterThread();
    markRequested_.store(true, std::memory_order_release);
}

void LoopRequests::requestSeekFrame(int64_t frame) {
    writer_.checkWriterThread();
    seekTarget_.store(std::max<int64_t>(frame, 0), std::memory_order_release);
}

void LoopRequests::requestLoadedLoop(int64_t frames) {
    writer_.checkWriterThread();
    assert(frames >= 0 && frames < kClearFirst && "a loaded loop has a length the tape can hold");
    // A seek or mark asked of the old loop must not move the new one.
    seekTarget_.store(-1, std::memory_order_relaxed);
    markRequested_.store(false, std::memory_order_relaxed);
    // A clear still pending goes first; if a pass takes it meanwhile, the exchange fails and the
    // loaded loop goes alone.
    int64_t pending = loopRequest_.load(std::memory_order_relaxed);
    while (!loopRequest_.compare_exchange_weak(pending, frames | (clearsTape(pending) ? kClearFirst : 0),
                                               std::memory_order_release, std::memory_order_relaxed)) {}
}

size_t LoopRequests::pendingRequests() const {
    const int64_t loop = loopRequest_.load(std::memory_order_acquire);
    const bool clear = clearsTape(loop);
    return size_t{clear} + size_t{loop >= 0} + size_t{seekTarget_.load(std::memory_order_acquire) >= 0} +
           size_t{markRequested_.load(std::memory_order_acquire)};
}

// ---- render thread ----

// The requests the main thread left since the last pass, each taken once: first a clear (back
// to no loop) or a loaded loop, then a seek, then a mark, so a seek made after a clear or an
// import lands in what is there now. The main thread cancels a seek or mark that a clear or an
// import makes moot. One order is left to chance: a seek made right after a clear or an import,
// while this pass reads between the two, moves the old loop's playhead and the next pass sets
// it to 0; nothing is lost but that scrub. A pass without requests does three loads and no
// read-modify-write.
void LoopRequests::applyRequests(looper::Core& core, int64_t& pos, int64_t& frames, int64_t firstTakeMinimum,
                                 int64_t capacity) {
    if (loopRequest_.load(std::memory_order_relaxed) != kNoLoopRequest) {
        const int64_t loop = loopRequest_.exchange(kNoLoopRequest, std::memory_order_acquire);
        if (clearsTape(loop)) {
            core.clear();
            pos = 0;
            frames = 0;
        }
        if (loop >= 0) {
            core.prevFirstRec = false;
            pos = 0;
            frames = loop & ~kClearFirst;
        }
    }
    if (seekTarget_.load(std::memory_order_relaxed) >= 0) {
        const int64_t seek = seekTarget_.exchange(-1, std::memory_order_acquire);
        if (seek >= 0) pos = frames > 0 ? std::min(seek, frames - 1) : 0;
    }
    if (markRequested_.load(std::memory_order_relaxed) && markRequested_.exchange(false, std::memory_order_acquire) &&
        frames == 0 && pos > firstTakeMinimum) {
        frames = pos;
        pos = 0;
    }
    core.closeFullTape(frames, pos, capacity);
}

}  // namespace tavrel
