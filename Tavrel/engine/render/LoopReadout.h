#pragma once
// What the render publishes at the end of each pass: playhead, loop length, lap count and meters
// as one snapshot (a sequence lock the render never waits on), the pass count the stall watch
// reads, and whether the tape has settled. Session set-up publishes the device's rate and input
// channels. Readers on any thread; the face takes readout() once per tick.
#include <atomic>
#include <cstdint>

#include "Tavrel/engine/EngineTypes.h"

namespace tavrel {

class LoopControls;
namespace looper {
struct PassPeaks;
}
struct EngineTestAccess;

class LoopReadout {
public:
    // One snapshot of what the render published last.
    EngineReadout readout() const;
    // Single values for callers that need only one (each is one whole value, not a snapshot).
    int64_t playhead() const { return playhead_.load(std::memory_order_relaxed); }
    int64_t loopFrames() const { return loopFrames_.load(std::memory_order_relaxed); }
    int64_t lapCount() const { return lapCount_.load(std::memory_order_relaxed); }
    uint64_t renderPasses() const { return renderPasses_.load(std::memory_order_relaxed); }  // past the gate
    // Written by session set-up from the rate and channels the device granted.
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    int inputChannelCount() const { return inputChannelCount_.load(std::memory_order_relaxed); }
    // Shortest first take kept: Int(sampleRate × 0.1) frames.
    int64_t firstTakeMinimum() const;

protected:
    // The readout shows `controls`' recording switches beside what the render published.
    explicit LoopReadout(const LoopControls& controls) : controls_(controls) {}
    ~LoopReadout() = default;
    LoopReadout(const LoopReadout&) = delete;
    LoopReadout& operator=(const LoopReadout&) = delete;

    // Publishes what the readout shows, as one snapshot. The render thread at the end of each
    // pass; the main thread only while no pass can run (start-up, an import with no stream).
    struct Published {
        int64_t playhead, loopFrames, lapCount;
        float peakInL, peakInR, peakOutL, peakOutR;
    };
    void publish(const Published& p);
    Published published() const;

    // Published by the render (see publish): even `readoutSeq_` brackets a whole snapshot.
    std::atomic<uint32_t> readoutSeq_{0};
    std::atomic<float> peakInL_{0}, peakInR_{0}, peakOutL_{0}, peakOutR_{0};
    std::atomic<int64_t> playhead_{0};
    std::atomic<int64_t> loopFrames_{0};  // 0: no loop yet
    std::atomic<int64_t> lapCount_{0};
    std::atomic<uint64_t> renderPasses_{0};  // passes that got past the gate; written by the render
    // Written by the render at the end of each pass: whether the pass ended with recording off
    // and its envelope too low to write (release).
    std::atomic<bool> tapeSettled_{true};
    // Written by session set-up (main thread), read by the render.
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<int> inputChannelCount_{2};

private:
    friend class DeviceSession;
    friend class RenderPass;
    friend class SessionEvents;
    friend class TapeIO;
    friend struct EngineTestAccess;

    // render thread: the heartbeat for the stall watchdog, once a pass past the gate.
    void countPass();
    // render thread: playhead, length, laps and meters as one snapshot, the meters decaying.
    void publishPass(int64_t pos, int64_t frames, int64_t laps, const looper::PassPeaks& peaks);

    const LoopControls& controls_;
};

}  // namespace tavrel
