// The input effect chain: construction, the slots the screens read, and the render step.
#include "Tavrel/engine/InputFXChain.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/units/BufferCopy.h"

namespace tavrel {

using namespace audio;

InputFXChain::InputFXChain(uint32_t maxFrames, MainQueue mainQueue, units::ComponentManager& components,
                           std::shared_ptr<dispatch::Reclaimer> passes)
    : maxFrames(maxFrames),
      mainQueue_(std::move(mainQueue)),
      components_(components),
      marksPasses_(!passes),
      reclaimer_(passes ? std::move(passes) : std::make_shared<dispatch::Reclaimer>()) {
    assert(mainQueue_ && "InputFXChain needs a main queue to install v3 units on");
    for (auto* b : {&tempBufL_, &tempBufR_, &patchAL_, &patchAR_, &patchBL_, &patchBR_})
        *b = std::make_unique<float[]>(maxFrames);  // value-initialised: zeroed
    ablStorage_.buffers = ablBuffers_;
    pullInputBlock_ = {&InputFXChain::v3PullInput, this};
    for (auto& s : lastStatuses) s.store(noErr, std::memory_order_relaxed);
}

InputFXChain::~InputFXChain() {
    for (int i = 0; i < kSlotCount; ++i) {
        slots_[i].store(nullptr);
        dispose(owned_[i]);
    }
}

// [SECTION] Slots as the screens see them

bool InputFXChain::isLoaded(int slot) const { return validSlot(slot) && owned_[slot].slot != nullptr; }

bool InputFXChain::bypass(int slot) const { return validSlot(slot) && bypass_[slot].load(std::memory_order_relaxed); }

void InputFXChain::setBypass(int slot, bool value) {
    if (validSlot(slot)) bypass_[slot].store(value, std::memory_order_relaxed);
}

std::optional<units::AudioComponentDescription> InputFXChain::desc(int slot) const {
    if (!isLoaded(slot)) return std::nullopt;
    return owned_[slot].slot->desc;
}

std::shared_ptr<units::AudioUnitV3> InputFXChain::unit(int slot) const {
    return validSlot(slot) ? owned_[slot].v3 : nullptr;
}

units::AudioUnitV2* InputFXChain::v2Unit(int slot) const { return validSlot(slot) ? owned_[slot].v2.get() : nullptr; }

// [SECTION] Render

namespace {

// Replaces what must not reach the tape: a non-finite sample becomes silence.
void sanitise(float* x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) x[i] = 0.0f;
}

// Whether x/2 + x/2 gives back every sample bit for bit: zeros, and finite samples whose half
// is still a normal float. With m a sample's magnitude bits, that is m == 0 or
// smallest ≤ m < infinity: the least of m - 1 (which wraps 0 to the top) and the greatest m over
// the pass decide it, two vector operations per eight samples. The check runs over every sample
// of every pass, so it gets an AVX2 build beside the portable one, picked when the program loads
// (not under ThreadSanitizer: it instruments the picker, which runs before its runtime is up).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
bool mixLeavesUnchanged(const float* left, const float* right, uint32_t frames) {
    constexpr uint32_t smallest = 0x01000000;  // 2^-125: its half, 2^-126, is the smallest normal
    constexpr uint32_t infinity = 0x7f800000;
    using Words8 = uint32_t __attribute__((vector_size(32)));
    Words8 least = Words8{} - 1;  // of m - 1
    Words8 greatest = {};         // of m
    uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        // Written out, not as a lambda: a lambda would not be built for AVX2 with its caller.
        Words8 l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        l &= 0x7fffffff;
        r &= 0x7fffffff;
        const Words8 belowL = l - 1, belowR = r - 1;
        least = belowL < least ? belowL : least;
        least = belowR < least ? belowR : least;
        greatest = l > greatest ? l : greatest;
        greatest = r > greatest ? r : greatest;
    }
    uint32_t lo = std::numeric_limits<uint32_t>::max(), hi = 0;
    for (int k = 0; k < 8; ++k) {
        lo = std::min(lo, least[k]);
        hi = std::max(hi, greatest[k]);
    }
    for (; i < frames; ++i) {
        for (const float x : {left[i], right[i]}) {
            const uint32_t m = std::bit_cast<uint32_t>(x) & 0x7fffffff;
            lo = std::min(lo, m - 1);
            hi = std::max(hi, m);
        }
    }
    return lo >= smallest - 1 && hi < infinity;
}

float level(float value, float fallback) { return std::isnan(value) ? fallback : std::clamp(value, 0.0f, 1.0f); }

// Copies a buffer a unit handed back into `dst`, bounded by its byte size and channel count.
void copyBack(const AudioBuffer& b, float* dst, uint32_t frames) {
    if (!b.data || b.data == dst) return;
    const uint32_t channels = std::max<uint32_t>(b.numberChannels, 1);
    const auto* src = static_cast<const float*>(b.data);
    const uint32_t n = units::framesIn(b, frames);
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[size_t(i) * channels];
}

// One buffer: two or more channels are interleaved stereo; one channel feeds both sides.
void splitSingle(const AudioBuffer& b, float* left, float* right, uint32_t frames) {
    const uint32_t channels = std::max<uint32_t>(b.numberChannels, 1);
    const auto* src = static_cast<const float*>(b.data);
    const uint32_t n = units::framesIn(b, frames);
    for (uint32_t i = 0; i < n; ++i) {
        // Both reads come before the writes: the buffer may be one of the two destinations.
        const float l = src[size_t(i) * channels];
        const float r = channels >= 2 ? src[size_t(i) * channels + 1] : l;
        left[i] = l;
        right[i] = r;
    }
}

}  // namespace

void InputFXChain::setMix(float crossfade, float wetDry) {
    crossfade_.store(level(crossfade, 0.5f), std::memory_order_relaxed);
    wetDry_.store(level(wetDry, 1.0f), std::memory_order_relaxed);
}

// Real-time: no allocation, locks or logging.
void InputFXChain::render(float* inL, float* inR, uint32_t frames) { render(inL, inR, inL, inR, frames); }

bool InputFXChain::render(const float* srcL, const float* srcR, float* dstL, float* dstR, uint32_t frames) {
    if (frames > maxFrames) return false;
    if (marksPasses_) reclaimer_->beginPass();  // a unit this pass finds outlives it
    renderFrames_ = frames;

    bool wrote = false;
    if (!bypassAll_.load(std::memory_order_relaxed)) {
        // With no slot to render, both sub-chains hand back the input itself: the copies are
        // skipped and the mix reads the input in their place (the same arithmetic, so the same
        // bits).
        bool anyRenders = false;
        for (int i = 0; i < kSlotCount; ++i) {
            anyRenders |= slots_[i].load() != nullptr && !bypass_[i].load(std::memory_order_relaxed);
        }
        if (anyRenders) {
            std::copy_n(srcL, frames, patchAL_.get());
            std::copy_n(srcL, frames, patchBL_.get());
            std::copy_n(srcR, frames, patchAR_.get());
            std::copy_n(srcR, frames, patchBR_.get());
            renderSlot(0, patchAL_.get(), patchAR_.get(), frames);
            renderSlot(1, patchAL_.get(), patchAR_.get(), frames);
            renderSlot(2, patchBL_.get(), patchBR_.get(), frames);
            renderSlot(3, patchBL_.get(), patchBR_.get(), frames);
        }

        if (frames > 0) {
            const float x = level(crossfade_.load(std::memory_order_relaxed), 0.5f);
            const float w = level(wetDry_.load(std::memory_order_relaxed), 1.0f);
            const float s = x * x * (3 - 2 * x);
            const float k = (1 - std::fabs(2 * w - 1)) / 9;  // the quieter sub-chain's bleed
            const float gA = k + s * (1 - 2 * k);
            const float gB = k + (1 - s) * (1 - 2 * k);
            const float* aL = anyRenders ? patchAL_.get() : srcL;
            const float* aR = anyRenders ? patchAR_.get() : srcR;
            const float* bL = anyRenders ? patchBL_.get() : srcL;
            const float* bR = anyRenders ? patchBR_.get() : srcR;
            // Fully wet with the sub-chains even, the empty chain's mix is 0·x + (x/2 + x/2): x
            // itself unless halving x rounds (below twice the smallest normal) or x is not
            // finite. Then the input stands as it is.
            const bool unchanged =
                !anyRenders && w == 1.0f && gA == 0.5f && gB == 0.5f && mixLeavesUnchanged(srcL, srcR, frames);
            for (uint32_t i = 0; i < frames && !unchanged; ++i) {
                dstL[i] = (1 - w) * srcL[i] + w * (gA * aL[i] + gB * bL[i]);
                dstR[i] = (1 - w) * srcR[i] + w * (gA * aR[i] + gB * bR[i]);
            }
            wrote = !unchanged;
        }
    }
    if (marksPasses_) reclaimer_->endPass();
    // Only this thread writes the count: a plain store, no locked add.
    renderPass.store(renderPass.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return wrote;
}

void InputFXChain::renderSlot(int i, float* left, float* right, uint32_t frames) {
    const Slot* slot = slots_[i].load(std::memory_order_acquire);
    if (!slot || bypass_[i].load(std::memory_order_relaxed)) return;

    std::copy_n(left, frames, tempBufL_.get());
    std::copy_n(right, frames, tempBufR_.get());
    ablBuffers_[0] = AudioBuffer{1, frames * 4, left};
    ablBuffers_[1] = AudioBuffer{1, frames * 4, right};
    ablStorage_.numberBuffers = 2;
    ablStorage_.buffers = ablBuffers_;

    slotInside_.store(i, std::memory_order_relaxed);
    const OSStatus status = slot->v2Unit ? slot->v2Unit->render(0, frames, &ablStorage_)
                                         : slot->v3Unit->render(frames, 0, &ablStorage_, &pullInputBlock_);
    slotInside_.store(-1, std::memory_order_relaxed);
    if (status == noErr) {
        const AudioBuffer* out = ablStorage_.buffers;
        if (out && ablStorage_.numberBuffers >= 2) {
            copyBack(out[0], left, frames);
            copyBack(out[1], right, frames);
        } else if (out && ablStorage_.numberBuffers == 1 && out[0].data) {
            splitSingle(out[0], left, right, frames);
        }
        sanitise(left, frames);
        sanitise(right, frames);
    } else {
        // A failing slot passes its own input through and counts the failure.
        std::copy_n(tempBufL_.get(), frames, left);
        std::copy_n(tempBufR_.get(), frames, right);
        failCounts[i].fetch_add(1, std::memory_order_relaxed);
        lastStatuses[i].store(status, std::memory_order_relaxed);
    }
}

// [SECTION] Input feeders (render thread)

OSStatus InputFXChain::feedInput(InputFXChain* chain, uint32_t frames, AudioBufferList* list) {
    if (!list || !list->buffers || list->numberBuffers == 0) return noErr;
    frames = std::min(frames, chain->renderFrames_);  // never more than the slot's input holds
    float* sources[2] = {chain->tempBufL_.get(), chain->tempBufR_.get()};
    const uint32_t fed = std::min<uint32_t>(list->numberBuffers, 2);
    for (uint32_t b = 0; b < fed; ++b) {
        AudioBuffer& buffer = list->buffers[b];
        units::writeChannel(buffer, sources[b], frames);
        buffer.dataByteSize = std::min(buffer.dataByteSize, frames * 4 * std::max<uint32_t>(buffer.numberChannels, 1));
    }
    return noErr;
}

OSStatus InputFXChain::v2InputFeeder(void* context, uint32_t, uint32_t frames, AudioBufferList* list) {
    return feedInput(static_cast<InputFXChain*>(context), frames, list);
}

OSStatus InputFXChain::v3PullInput(void* context, uint32_t frames, int64_t, AudioBufferList* list) {
    return feedInput(static_cast<InputFXChain*>(context), frames, list);
}

}  // namespace tavrel
