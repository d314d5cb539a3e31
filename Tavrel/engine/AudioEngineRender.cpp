// The render pass, one per hardware buffer, in the order the steps run:
//   gate → input pull → instrument → effect chain → requests → snapshot → first take released →
//   record/overdub/play into the device's channels (LooperCore.h) → publish the readout.
// Runs on the audio thread: no allocation, locks, logging or blocking calls below this line.
// The steps are inline: render is their only caller.
#include <algorithm>
#include <cmath>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/LooperCore.h"

namespace tavrel {

using namespace audio;

// What the main thread's switches say for one pass.
struct AudioEngine::PassSwitches {
    bool playing;
    bool target;  // recording target: layering or punching, while playing
    bool monitor;
    bool backwards;
    float gainL;  // input gain with the balance-law pan applied
    float gainR;
};

namespace {

constexpr float kMeterDecay = 0.85f;

}  // namespace

OSStatus AudioEngine::renderCallback(void* context, float* const* out, uint32_t frameCount) {
    if (!out) return noErr;
    return static_cast<AudioEngine*>(context)->render(out[0], out[1], frameCount);
}

inline bool AudioEngine::gateOpen(const InputPull* unit, uint32_t n) const {
    return alive_.load(std::memory_order_acquire) && n <= maxFrames && unit;
}

// Heartbeat for the stall watchdog. Release: a WAV import that sees this count has also seen
// every tape write of the passes before it. Passes never overlap, so this thread is the count's
// only writer and a plain store does it.
inline void AudioEngine::countPass() {
    renderPasses_.store(renderPasses_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

AudioEngine::PassInput AudioEngine::pullInput(InputPull* unit, uint32_t n) {
    const bool mono = inputChannelCount_.load(std::memory_order_relaxed) == 1;
    // The device's own buffers when it lends them: nothing is copied, and the steps after read
    // them in place (writing into the scratch only when they change the signal).
    if (const std::optional<InputPull::LentInput> lent = unit->lendInput(n)) {
        if (lent->channels >= 2 && !mono) return {lent->channel[0], lent->channel[1]};
        if (lent->channels >= 1 && mono) return {lent->channel[0], lent->channel[0]};
    }
    float* const scratch[2] = {inL_.get(), inR_.get()};
    if (unit->renderInput(n, scratch) != noErr) {
        std::fill_n(inL_.get(), n, 0.0f);
        std::fill_n(inR_.get(), n, 0.0f);
    }
    if (mono) std::copy_n(inL_.get(), n, inR_.get());
    return {inL_.get(), inR_.get()};
}

// The input, then the instrument (heard, effected and recorded like the microphone), then the
// effect chain; each writes into the scratch only when it changes the signal.
inline AudioEngine::PassInput AudioEngine::processedInput(InputPull* unit, uint32_t n) {
    PassInput in = pullInput(unit, n);
    auto scratchHolds = [&](bool wrote) {
        if (wrote) in = {inL_.get(), inR_.get()};
    };
    scratchHolds(instrument_->render(n, in.left, in.right, inL_.get(), inR_.get()));
    scratchHolds(inputFX_.render(in.left, in.right, inL_.get(), inR_.get(), n));
    return in;
}

// The requests the main thread left since the last pass, each taken once: first a clear (back
// to no loop) or a loaded loop, then a seek, then a mark, so a seek made after a clear or an
// import lands in what is there now. The main thread cancels a seek or mark that a clear or an
// import makes moot. One order is left to chance: a seek made right after a clear or an import,
// while this pass reads between the two, moves the old loop's playhead and the next pass sets
// it to 0; nothing is lost but that scrub. A pass without requests does three loads and no
// read-modify-write.
void AudioEngine::applyRequests(int64_t& pos, int64_t& frames) {
    if (loopRequest_.load(std::memory_order_relaxed) != kNoLoopRequest) {
        const int64_t loop = loopRequest_.exchange(kNoLoopRequest, std::memory_order_acquire);
        if (clearsTape(loop)) {
            core_.clear();
            pos = 0;
            frames = 0;
        }
        if (loop >= 0) {
            core_.prevFirstRec = false;
            pos = 0;
            frames = loop & ~kClearFirst;
        }
    }
    if (seekTarget_.load(std::memory_order_relaxed) >= 0) {
        const int64_t seek = seekTarget_.exchange(-1, std::memory_order_acquire);
        if (seek >= 0) pos = frames > 0 ? std::min(seek, frames - 1) : 0;
    }
    if (markRequested_.load(std::memory_order_relaxed) && markRequested_.exchange(false, std::memory_order_acquire) &&
        frames == 0 && pos > firstTakeMinimum()) {
        frames = pos;
        pos = 0;
    }
    core_.closeFullTape(frames, pos, loop_.capacity());
}

// A change the main thread makes during the pass takes effect next pass. The setters clamp
// gain and pan. Acquire: the tape leases the main thread closed before switching recording or
// play on are done.
inline AudioEngine::PassSwitches AudioEngine::snapshotSwitches(bool loadingTape) const {
    const uint8_t switches = recordBits_.load(std::memory_order_acquire);
    const bool playing = playing_.load(std::memory_order_acquire) && !loadingTape;
    const float gain = inputGain_.load(std::memory_order_relaxed);
    const float pan = inputPan_.load(std::memory_order_relaxed);
    return {
        .playing = playing,
        .target = ((switches & kLayering) || (switches & kPunching)) && playing,
        .monitor = monitorOn_.load(std::memory_order_relaxed),
        .backwards = reversed_.load(std::memory_order_relaxed),
        .gainL = (pan < 0.0f ? 1.0f : 1.0f - pan) * gain,
        .gainR = (pan < 0.0f ? 1.0f + pan : 1.0f) * gain,
    };
}

// Record, overdub and play from `pos`, which it advances; returns the lap count after the pass.
inline int64_t AudioEngine::loopPass(const looper::Pass& pass, int64_t& pos) {
    int64_t laps = lapCount_.load(std::memory_order_relaxed);
    core_.render(pass, loop_, pos, [this, &laps] {
        ++laps;
        applyArmAtSeam();
    });
    // For a save's copy of the tape (quietTape): release, so a reader that sees this pass
    // settled also sees every tape write before it.
    tapeSettled_.store(!pass.target && !looper::envelopeWrites(core_.recEnv), std::memory_order_release);
    return laps;
}

// Playhead, length, laps and meters as one snapshot.
inline void AudioEngine::publishPass(int64_t pos, int64_t frames, int64_t laps, const looper::PassPeaks& peaks) {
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

OSStatus AudioEngine::render(float* left, float* right, uint32_t n) {
    InputPull* unit = remoteIO_.load(std::memory_order_acquire);
    if (!gateOpen(unit, n)) {
        if (left && right) {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        }
        return noErr;
    }
    countPass();
    // One reclamation pass covers the tape, the instrument and the effect chain.
    const dispatch::Reclaimer::Pass reclaimPass(*passes_);
    const PassInput in = processedInput(unit, n);

    // While a WAV import copies into the tape, tape, playhead and length are left alone and only
    // the monitored input is heard; the loaded loop then arrives as one request.
    const bool loadingTape = importing_.load(std::memory_order_acquire);
    int64_t pos = playhead_.load(std::memory_order_relaxed);
    int64_t frames = loopFrames_.load(std::memory_order_relaxed);
    if (!loadingTape) applyRequests(pos, frames);
    const PassSwitches sw = snapshotSwitches(loadingTape);
    if (!loadingTape) core_.closeReleasedFirstTake(sw.target, frames, pos, firstTakeMinimum());

    // The core writes the device's channels directly; with one buffer for both sides the right
    // value is written last and stays. A missing channel: the pass still runs, into the input
    // scratch (which the core overwrites frame by frame), and nothing is heard.
    const bool heard = left && right;
    looper::PassPeaks peaks;
    const int64_t laps = loopPass(
        {
            .inL = in.left,
            .inR = in.right,
            .gainL = sw.gainL,
            .gainR = sw.gainR,
            .outL = heard ? left : inL_.get(),
            .outR = heard ? right : inR_.get(),
            .frames = n,
            .playing = sw.playing,
            .monitor = sw.monitor,
            .backwards = sw.backwards,
            .target = sw.target,
            .loopFrames = frames,
            .peaks = &peaks,
        },
        pos);
    publishPass(pos, frames, laps, peaks);
    return noErr;
}

}  // namespace tavrel
