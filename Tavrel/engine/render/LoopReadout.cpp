#include "Tavrel/engine/render/LoopReadout.h"

#include <algorithm>
#include <thread>

#include "Tavrel/engine/render/LoopControls.h"
#include "Tavrel/engine/render/LooperCore.h"

namespace tavrel {

namespace {

constexpr float kMeterDecay = 0.85f;

}  // namespace

int64_t LoopReadout::firstTakeMinimum() const {
    return static_cast<int64_t>(sampleRate_.load(std::memory_order_relaxed) * 0.1);
}

// A sequence lock with one writer at a time: the writer makes the count odd, stores, and makes
// it even again; a reader keeps a snapshot only if the count was even and unchanged around it.
// The writer never waits; a reader retries at most while a publish (a few stores) is under way.
// No fences (ThreadSanitizer does not model them): each value is stored with release, so a
// reader that sees it with acquire also sees the odd count stored before it; and its acquire
// loads keep the count's second load after them. On x86 these are plain moves.
void LoopReadout::publish(const Published& p) {
    const uint32_t seq = readoutSeq_.load(std::memory_order_relaxed);
    readoutSeq_.store(seq + 1, std::memory_order_relaxed);
    playhead_.store(p.playhead, std::memory_order_release);
    loopFrames_.store(p.loopFrames, std::memory_order_release);
    lapCount_.store(p.lapCount, std::memory_order_release);
    peakInL_.store(p.peakInL, std::memory_order_release);
    peakInR_.store(p.peakInR, std::memory_order_release);
    peakOutL_.store(p.peakOutL, std::memory_order_release);
    peakOutR_.store(p.peakOutR, std::memory_order_release);
    readoutSeq_.store(seq + 2, std::memory_order_release);
}

LoopReadout::Published LoopReadout::published() const {
    return {playhead_.load(std::memory_order_acquire), loopFrames_.load(std::memory_order_acquire),
            lapCount_.load(std::memory_order_acquire), peakInL_.load(std::memory_order_acquire),
            peakInR_.load(std::memory_order_acquire),  peakOutL_.load(std::memory_order_acquire),
            peakOutR_.load(std::memory_order_acquire)};
}

EngineReadout LoopReadout::readout() const {
    Published p{};
    for (int attempt = 0;; ++attempt) {
        const uint32_t before = readoutSeq_.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            p = published();
            if (readoutSeq_.load(std::memory_order_relaxed) == before) break;
        }
        if (attempt >= 16) std::this_thread::yield();  // the render was preempted mid-publish
    }
    const uint8_t switches = controls_.bits();
    return EngineReadout{
        .peakInL = p.peakInL,
        .peakInR = p.peakInR,
        .peakOutL = p.peakOutL,
        .peakOutR = p.peakOutR,
        .playhead = p.playhead,
        .loopFrames = p.loopFrames,
        .lapCount = p.lapCount,
        .layering = (switches & LoopControls::kLayering) != 0,
        .punching = (switches & LoopControls::kPunching) != 0,
        .recordArmed = (switches & LoopControls::kRecordArmed) != 0,
        .sampleRate = sampleRate_.load(std::memory_order_relaxed),
    };
}

// ---- render thread ----

// Release: a WAV import that sees this count has also seen every tape write of the passes before
// it. Passes never overlap, so this thread is the count's only writer and a plain store does it.
void LoopReadout::countPass() {
    renderPasses_.store(renderPasses_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void LoopReadout::publishPass(int64_t pos, int64_t frames, int64_t laps, const looper::PassPeaks& peaks) {
    auto meter = [](const std::atomic<float>& m, float passMax) {
        return std::max(m.load(std::memory_order_relaxed) * kMeterDecay, passMax);
    };
    publish({
        .playhead = pos,
        .loopFrames = frames,
        .lapCount = laps,
        .peakInL = meter(peakInL_, peaks.inL),
        .peakInR = meter(peakInR_, peaks.inR),
        .peakOutL = meter(peakOutL_, peaks.outL),
        .peakOutR = meter(peakOutR_, peaks.outR),
    });
}

}  // namespace tavrel
