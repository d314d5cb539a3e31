#include "Tavrel/engine/InstrumentHost.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

using namespace audio;

namespace {
// How long an unload waits for a render pass still inside the old instrument; a pass is one
// audio period, so only a stalled one runs out.
constexpr double kUnloadWaitSeconds = 0.1;
}  // namespace

InstrumentHost::InstrumentHost(uint32_t maxFramesArg, units::ComponentManager& components,
                               std::shared_ptr<dispatch::Reclaimer> passes)
    : maxFrames(maxFramesArg),
      components_(components),
      marksPasses_(!passes),
      reclaimer_(passes ? std::move(passes) : std::make_shared<dispatch::Reclaimer>()),
      outBufL_(new float[maxFramesArg]()),
      outBufR_(new float[maxFramesArg]()) {
    outList_.numberBuffers = 2;
    outList_.buffers = outBuffers_;
}

InstrumentHost::~InstrumentHost() { unload(); }

bool InstrumentHost::hasV2Unit() const {
    const Loaded* loaded = active_.load(std::memory_order_acquire);
    return loaded && loaded->instrument->isV2();
}

bool InstrumentHost::hasRenderBlock() const {
    const Loaded* loaded = active_.load(std::memory_order_acquire);
    return loaded && !loaded->instrument->isV2();
}

// [SECTION] Loading and unloading

void InstrumentHost::install(std::unique_ptr<HostedInstrument> instrument, std::string name) {
    if (!instrument) return;
    if (isLoaded()) unload();
    auto* loaded = new Loaded{std::move(instrument), ++nextToken_};
    active_.store(loaded, std::memory_order_release);
    {
        std::lock_guard lock(midiLock_);
        midiToken_ = loaded->token;
    }
    loadedName_ = std::move(name);
}

void InstrumentHost::unload() {
    loadGeneration.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<Loaded> old(active_.exchange(nullptr, std::memory_order_acq_rel));
    {
        // After this no producer queues for the old instrument; what it queued is dropped by
        // the render thread, whose token no longer matches.
        std::lock_guard lock(midiLock_);
        midiToken_ = 0;
    }
    if (old) {
        reclaimer_->retire(std::move(old));
        reclaimer_->collectWithin(kUnloadWaitSeconds);
    } else {
        reclaimer_->collect();
    }
    loadedName_.clear();
}

void InstrumentHost::setNominalFrames(uint32_t frames) {
    if (frames == nominalFrames) return;
    nominalFrames = frames;
    const std::shared_ptr<units::AudioUnitV3> v3 = unit();
    if (!v3 || !v3->renderResourcesAllocated()) return;
    Loaded* loaded = active_.exchange(nullptr, std::memory_order_acq_rel);  // silent meanwhile
    if (!reclaimer_->waitPassed(reclaimer_->mark(), kUnloadWaitSeconds)) {
        active_.store(loaded, std::memory_order_release);  // stalled inside it: it keeps its period
        return;
    }
    v3->deallocateRenderResources();
    if (frames) v3->setNominalFramesToRender(std::min(frames, maxFrames));
    const bool ready = !v3->allocateRenderResources();
    active_.store(loaded, std::memory_order_release);
    if (!ready) unload();
}

// [SECTION] MIDI

void InstrumentHost::sendMIDI(uint8_t status, uint8_t data1, uint8_t data2) {
    if (status < 0x80 || data1 > 127 || data2 > 127) return;
    std::lock_guard lock(midiLock_);
    if (midiToken_ == 0) return;
    ring_.push(MIDIEvent{midiToken_, status, data1, data2});
}

// [SECTION] Render
// Runs on the audio thread: no allocation, locks, logging or blocking calls below this line.

void InstrumentHost::drainMIDI(Loaded* loaded) {
    MIDIEvent event;
    while (ring_.pop(&event)) {
        if (loaded && event.token == loaded->token)
            loaded->instrument->midiEvent(event.status, event.data1, event.data2);
    }
}

void InstrumentHost::mix(uint32_t n, float* inL, float* inR) const {
    // The unit may have pointed the buffers at its own memory; read no more than each holds.
    const AudioBuffer none{};
    const bool listed = outList_.buffers && outList_.numberBuffers >= 1;
    const AudioBuffer& b0 = listed ? outList_.buffers[0] : none;
    const float* left = b0.data ? static_cast<const float*>(b0.data) : outBufL_.get();
    uint32_t leftFrames = b0.data ? std::min<uint32_t>(n, b0.dataByteSize / sizeof(float)) : n;
    const float* right = left;
    uint32_t rightFrames = leftFrames;
    if (listed && outList_.numberBuffers >= 2 && outList_.buffers[1].data) {
        right = static_cast<const float*>(outList_.buffers[1].data);
        rightFrames = std::min<uint32_t>(n, outList_.buffers[1].dataByteSize / sizeof(float));
    }
    auto add = [](float* dst, const float* src, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            if (std::isfinite(src[i])) dst[i] += src[i];
        }
    };
    add(inL, left, leftFrames);
    add(inR, right, rightFrames);
}

void InstrumentHost::render(uint32_t n, float* inL, float* inR) { render(n, inL, inR, inL, inR); }

bool InstrumentHost::render(uint32_t n, const float* srcL, const float* srcR, float* dstL, float* dstR) {
    if (n > maxFrames) return false;
    if (marksPasses_) reclaimer_->beginPass();  // an instrument this pass finds outlives it
    Loaded* loaded = active_.load(std::memory_order_acquire);
    drainMIDI(loaded);
    bool wrote = false;
    if (loaded) {
        const uint32_t bytes = n * static_cast<uint32_t>(sizeof(float));
        outBuffers_[0] = AudioBuffer{1, bytes, outBufL_.get()};
        outBuffers_[1] = AudioBuffer{1, bytes, outBufR_.get()};
        outList_.numberBuffers = 2;
        outList_.buffers = outBuffers_;
        insideUnit_.store(true, std::memory_order_relaxed);
        const bool rendered = loaded->instrument->render(n, &outList_) == noErr;
        insideUnit_.store(false, std::memory_order_relaxed);
        if (rendered) {
            if (dstL != srcL) std::copy_n(srcL, n, dstL);
            if (dstR != srcR) std::copy_n(srcR, n, dstR);
            mix(n, dstL, dstR);
            wrote = true;
        } else {
            renderErrors.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (marksPasses_) reclaimer_->endPass();
    renderPass.store(renderPass.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);  // one writer
    return wrote;
}

}  // namespace tavrel
