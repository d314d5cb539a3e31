// The render pass, one per hardware buffer, in the order the steps run:
//   output target → gate → input pull → instrument → effect chain → requests → snapshot →
//   first take released → record/overdub/play (LooperCore.h) → output → publish the readout.
// Runs on the audio thread: no allocation, locks, logging or blocking calls below this line.
#include <algorithm>
#include <cmath>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/LooperCore.h"

namespace tavrel {

using namespace audio;

struct AudioEngine::OutputTarget {
    float* left = nullptr;
    float* right = nullptr;
    uint32_t stride = 1;
    uint32_t frames = 0;  // how many frames the buffers can take
};

namespace {

constexpr float kMeterDecay = 0.85f;

uint32_t framesThatFit(const AudioBuffer& b, uint32_t channelsPerFrame) {
    if (!b.data || channelsPerFrame == 0) return 0;
    return b.dataByteSize / static_cast<uint32_t>(sizeof(float) * channelsPerFrame);
}

}  // namespace

AudioEngine::OutputTarget AudioEngine::outputTarget(AudioBufferList* ioData, uint32_t frameCount) const {
    OutputTarget t;
    if (!ioData || ioData->numberBuffers == 0 || !ioData->buffers) return t;
    const AudioBuffer& b0 = ioData->buffers[0];
    if (b0.numberChannels == 2) {
        t.left = static_cast<float*>(b0.data);
        t.right = t.left ? t.left + 1 : nullptr;
        t.stride = 2;
        t.frames = framesThatFit(b0, 2);
    } else if (ioData->numberBuffers >= 2) {
        const AudioBuffer& b1 = ioData->buffers[1];
        t.left = static_cast<float*>(b0.data);
        t.right = static_cast<float*>(b1.data);
        t.frames = std::min(framesThatFit(b0, 1), framesThatFit(b1, 1));
    } else {
        t.left = t.right = static_cast<float*>(b0.data);
        t.frames = framesThatFit(b0, 1);
    }
    // A buffer with no data pointer gets nothing written.
    if (!t.left || !t.right) t.frames = 0;
    t.frames = std::min(t.frames, frameCount);
    return t;
}

OSStatus AudioEngine::renderCallback(void* context, uint32_t, uint32_t frameCount, AudioBufferList* ioData) {
    if (!ioData) return noErr;
    return static_cast<AudioEngine*>(context)->render(frameCount, ioData);
}

AudioEngine::PassInput AudioEngine::pullInput(InputPull* unit, uint32_t n) {
    const bool mono = inputChannelCount_.load(std::memory_order_relaxed) == 1;
    // The device's own buffers when it lends them: nothing is copied, and the steps after read
    // them in place (writing into the scratch only when they change the signal).
    if (const std::optional<InputPull::LentInput> lent = unit->lendInput(n)) {
        if (lent->channels >= 2 && !mono) return {lent->channel[0], lent->channel[1]};
        if (lent->channels >= 1 && mono) return {lent->channel[0], lent->channel[0]};
    }
    const uint32_t bytes = n * static_cast<uint32_t>(sizeof(float));
    inputBuffers_[0] = AudioBuffer{1, bytes, inL_.get()};
    inputBuffers_[1] = AudioBuffer{1, bytes, inR_.get()};
    inputList_.numberBuffers = 2;
    inputList_.buffers = inputBuffers_;
    if (unit->renderInput(n, &inputList_) != noErr) {
        std::fill_n(inL_.get(), n, 0.0f);
        std::fill_n(inR_.get(), n, 0.0f);
    }
    if (mono) std::copy_n(inL_.get(), n, inR_.get());
    return {inL_.get(), inR_.get()};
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
        if (loop == kClearOnly || (loop >= 0 && (loop & kClearFirst))) {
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

OSStatus AudioEngine::render(uint32_t n, AudioBufferList* ioData) {
    // 1. Output buffers.
    if (!ioData || ioData->numberBuffers == 0) return noErr;
    const OutputTarget out = outputTarget(ioData, n);

    // 2. Gate.
    InputPull* unit = remoteIO_.load(std::memory_order_acquire);
    if (!alive_.load(std::memory_order_acquire) || n > maxFrames || !unit) {
        for (uint32_t i = 0; i < out.frames; ++i) out.left[i * out.stride] = out.right[i * out.stride] = 0.0f;
        return noErr;
    }

    // 3. Heartbeat for the stall watchdog. Release: a WAV import that sees this count has also
    // seen every tape write of the passes before it. Passes never overlap, so this thread is the
    // count's only writer and a plain store does it.
    renderPasses_.store(renderPasses_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // One reclamation pass covers the tape, the instrument and the effect chain.
    const dispatch::Reclaimer::Pass reclaimPass(*passes_);

    // 4. Input: the device's buffers, or the scratch they were copied into.
    PassInput in = pullInput(unit, n);
    auto scratchHolds = [&](bool wrote) {
        if (wrote) in = {inL_.get(), inR_.get()};
    };

    // 5. Instrument: heard, effected and recorded like the microphone.
    scratchHolds(instrument_->render(n, in.left, in.right, inL_.get(), inR_.get()));

    // 6. Effect chain, into the scratch when it changes the signal.
    scratchHolds(inputFX_.render(in.left, in.right, inL_.get(), inR_.get(), n));

    // 7. Requests. While a WAV import copies into the tape, tape, playhead and length are left
    // alone and only the monitored input is heard; the loaded loop then arrives as one request.
    const bool loadingTape = importing_.load(std::memory_order_acquire);
    int64_t pos = playhead_.load(std::memory_order_relaxed);
    int64_t frames = loopFrames_.load(std::memory_order_relaxed);
    if (!loadingTape) applyRequests(pos, frames);

    // 8. Snapshot: a change the main thread makes during the pass takes effect next pass. The
    // setters clamp gain and pan.
    // Acquire: the tape leases the main thread closed before switching recording on are done.
    const uint8_t switches = recordBits_.load(std::memory_order_acquire);
    const bool isPlaying = playing_.load(std::memory_order_relaxed) && !loadingTape;
    const bool target = ((switches & kLayering) || (switches & kPunching)) && isPlaying;
    const bool monitor = monitorOn_.load(std::memory_order_relaxed);
    const bool backwards = reversed_.load(std::memory_order_relaxed);
    const float gain = inputGain_.load(std::memory_order_relaxed);
    const float pan = inputPan_.load(std::memory_order_relaxed);

    // 9. A first take ended by releasing record.
    if (!loadingTape) core_.closeReleasedFirstTake(target, frames, pos, firstTakeMinimum());

    // 10. Balance-law pan gains.
    const float gL = (pan < 0.0f ? 1.0f : 1.0f - pan) * gain;
    const float gR = (pan < 0.0f ? 1.0f + pan : 1.0f) * gain;

    // 11. Record, overdub and play. Two separate buffers of the whole pass take the output
    // directly; any other layout takes it from the input scratch, which the core overwrites
    // frame by frame.
    const bool direct = out.stride == 1 && out.left != out.right && out.frames == n;
    looper::PassPeaks peaks;
    const looper::Pass pass{
        .inL = in.left,
        .inR = in.right,
        .gainL = gL,
        .gainR = gR,
        .outL = direct ? out.left : inL_.get(),
        .outR = direct ? out.right : inR_.get(),
        .frames = n,
        .playing = isPlaying,
        .monitor = monitor,
        .backwards = backwards,
        .target = target,
        .loopFrames = frames,
        .peaks = &peaks,
    };
    int64_t laps = lapCount_.load(std::memory_order_relaxed);
    const bool mayWriteTape = target || looper::envelopeWrites(core_.recEnv);
    core_.render(pass, loop_, pos, [this, &laps] {
        ++laps;
        applyArmAtSeam();
    });
    // For a save's copy of the tape (quietTape): release, so a reader that sees this pass
    // settled also sees every tape write before it.
    if (mayWriteTape)
        tapeWritePasses_.store(tapeWritePasses_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    tapeSettled_.store(!target && !looper::envelopeWrites(core_.recEnv), std::memory_order_release);

    // 12. Output in the device's layout; with one buffer for both sides the right one stays.
    if (!direct) {
        for (uint32_t i = 0; i < out.frames; ++i) {
            out.left[i * out.stride] = inL_[i];
            out.right[i * out.stride] = inR_[i];
        }
    }

    // 13. Publish playhead, length, laps and meters as one snapshot.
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
    return noErr;
}

}  // namespace tavrel
