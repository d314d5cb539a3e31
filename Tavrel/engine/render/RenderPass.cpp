// The render pass, one per hardware buffer, in the order the steps run:
//   gate → input pull → instrument → effect chain → requests → snapshot → first take released →
//   record/overdub/play into the device's channels (LooperCore.h) → publish the readout.
// Runs on the audio thread: no allocation, locks, logging or blocking calls below this line.
#include "Tavrel/engine/render/RenderPass.h"

#include <algorithm>
#include <atomic>

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/render/LoopBuffer.h"
#include "Tavrel/engine/render/LoopControls.h"
#include "Tavrel/engine/render/LoopReadout.h"
#include "Tavrel/engine/render/LoopRequests.h"
#include "Tavrel/engine/render/RenderGate.h"

namespace tavrel {

using namespace audio;

RenderPass::RenderPass(uint32_t maxFrames, Parts parts)
    : maxFrames_(maxFrames),
      gate_(parts.gate),
      controls_(parts.controls),
      requests_(parts.requests),
      readout_(parts.readout),
      tape_(parts.tape),
      effectChain_(parts.effectChain),
      instrument_(parts.instrument),
      inL_(new float[maxFrames]()),
      inR_(new float[maxFrames]()) {}

inline bool RenderPass::gateOpen(uint32_t n) const {
    return gate_.alive_.load(std::memory_order_acquire) && n <= maxFrames_ &&
           gate_.unitAttached_.load(std::memory_order_acquire);
}

RenderPass::PassInput RenderPass::deviceInput(const float* const* in, int inputChannels, uint32_t n) {
    const bool mono = readout_.inputChannelCount_.load(std::memory_order_relaxed) == 1;
    // The channels the device gave, at most two, and how many lead without a gap.
    const int channels = in ? std::min(inputChannels, 2) : 0;
    int given = 0;
    while (given < channels && in[given]) ++given;
    // The device's own buffers when they hold what the engine reads: nothing is copied, and the
    // steps after read them in place (writing into the scratch only when they change the signal).
    if (given >= 2 && !mono) return {in[0], in[1]};
    if (given >= 1 && mono) return {in[0], in[0]};
    // Otherwise a copy: a side the device has no channel for is silence.
    for (int c = 0; c < 2; ++c) {
        float* dst = c == 0 ? inL_.get() : inR_.get();
        if (c < channels && in[c])
            std::copy_n(in[c], n, dst);
        else
            std::fill_n(dst, n, 0.0f);
    }
    if (mono) std::copy_n(inL_.get(), n, inR_.get());
    return {inL_.get(), inR_.get()};
}

// The input, then the instrument (heard, effected and recorded like the microphone), then the
// effect chain; each writes into the scratch only when it changes the signal.
inline RenderPass::PassInput RenderPass::processedInput(const float* const* device, int deviceChannels, uint32_t n) {
    PassInput in = deviceInput(device, deviceChannels, n);
    auto scratchHolds = [&](bool wrote) {
        if (wrote) in = {inL_.get(), inR_.get()};
    };
    scratchHolds(instrument_.render(n, in.left, in.right, inL_.get(), inR_.get()));
    scratchHolds(effectChain_.render(in.left, in.right, inL_.get(), inR_.get(), n));
    return in;
}

// Record, overdub and play from `pos`, which it advances; returns the lap count after the pass.
inline int64_t RenderPass::loopPass(const looper::Pass& pass, int64_t& pos) {
    int64_t laps = readout_.lapCount_.load(std::memory_order_relaxed);
    core_.render(pass, tape_, pos, [this, &laps] {
        ++laps;
        controls_.applyArmAtSeam();
    });
    // For a save's copy of the tape (quietTape): release, so a reader that sees this pass
    // settled also sees every tape write before it.
    readout_.tapeSettled_.store(!pass.target && !looper::envelopeWrites(core_.recEnv), std::memory_order_release);
    return laps;
}

OSStatus RenderPass::render(const float* const* device, int deviceChannels, float* left, float* right, uint32_t n) {
    if (!gateOpen(n)) {
        if (left && right) {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
        }
        return noErr;
    }
    readout_.countPass();
    // One reclamation pass covers the tape, the instrument and the effect chain.
    const dispatch::Reclaimer::Pass reclaimPass(*gate_.passes_);
    const PassInput in = processedInput(device, deviceChannels, n);

    // While a WAV import copies into the tape, tape, playhead and length are left alone and only
    // the monitored input is heard; the loaded loop then arrives as one request.
    const bool loadingTape = gate_.importing_.load(std::memory_order_acquire);
    int64_t pos = readout_.playhead_.load(std::memory_order_relaxed);
    int64_t frames = readout_.loopFrames_.load(std::memory_order_relaxed);
    const int64_t firstTakeMinimum = readout_.firstTakeMinimum();
    if (!loadingTape) requests_.applyRequests(core_, pos, frames, firstTakeMinimum, tape_.capacity());
    const LoopControls::PassSwitches sw = controls_.snapshotSwitches(loadingTape);
    if (!loadingTape) core_.closeReleasedFirstTake(sw.target, frames, pos, firstTakeMinimum);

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
    readout_.publishPass(pos, frames, laps, peaks);
    return noErr;
}

}  // namespace tavrel
