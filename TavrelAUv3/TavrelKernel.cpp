#include "TavrelAUv3/TavrelKernel.h"

#include <cmath>
#include <new>

#include "Tavrel/engine/SoftClip.h"

namespace tavrel {

namespace {

constexpr float kEnvelopeCoefficient = 0.0015f;  // one-pole glide, about 666 frames
constexpr float kWritingThreshold = 0.0005f;

inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

int64_t tenthOfASecond(double sampleRate) {
    const double frames = sampleRate / 10.0;
    return frames >= 1.0 ? static_cast<int64_t>(frames) : 1;
}

}  // namespace

TavrelKernel::TavrelKernel(double sampleRate)
    : loop(4, 5.0, 1.0, sampleRate), shortestDiscardedTake(tenthOfASecond(sampleRate)) {}

TavrelKernel::~TavrelKernel() = default;

bool TavrelKernel::allocateRenderResources(uint32_t maxFrames) {
    deallocateRenderResources();
    const size_t n = maxFrames;
    scratchL.reset(new (std::nothrow) float[n]());
    scratchR.reset(new (std::nothrow) float[n]());
    // The whole tape at once: no grow timer runs in the plug-in. Chunks already there stay.
    loop.ensure(loop.capacity(), loop.maxChunks);
    if (!scratchL || !scratchR) {
        deallocateRenderResources();
        return false;
    }
    scratchCap = maxFrames;
    return true;
}

void TavrelKernel::deallocateRenderResources() {
    scratchCap = 0;
    scratchL.reset();
    scratchR.reset();
}

void TavrelKernel::setParameter(uint64_t address, float value) {
    const bool on = value >= 0.5f;
    switch (address) {
        case recordAddress: layering.store(on, std::memory_order_relaxed); break;
        case playAddress: playing.store(on, std::memory_order_relaxed); break;
        case reverseAddress: reversed.store(on, std::memory_order_relaxed); break;
        case monitorAddress: monitorOn.store(on, std::memory_order_relaxed); break;
        default: break;
    }
}

void TavrelKernel::handleMIDI(const uint8_t* bytes, uint32_t size) {
    if (!bytes || size < 3) return;
    if ((bytes[0] & 0xF0) != 0x90 || bytes[2] == 0) return;  // velocity 0 is a note-off
    switch (bytes[1]) {
        case noteToggleRecord:
            layering.store(!layering.load(std::memory_order_relaxed), std::memory_order_relaxed);
            break;
        case notePlay: playing.store(true, std::memory_order_relaxed); break;
        case noteStop:
            layering.store(false, std::memory_order_relaxed);
            playing.store(false, std::memory_order_relaxed);
            break;
        case noteClear: clearRequested.store(true, std::memory_order_relaxed); break;
        default: break;
    }
}

// Copies the input into the scratch buffers before any output is written, so a host that
// processes in place (input and output on one buffer) still reads the input it gave.
bool TavrelKernel::copyInput(uint32_t frames, const float* inL, const float* inR) {
    if (!inL) return false;
    if (!inR) inR = inL;
    for (uint32_t i = 0; i < frames; ++i) {
        scratchL[i] = finiteOrZero(inL[i]);
        scratchR[i] = finiteOrZero(inR[i]);
    }
    return true;
}

void TavrelKernel::consumeClear() {
    if (!clearRequested.exchange(false, std::memory_order_relaxed)) return;
    // The tape keeps its contents: the next first take overwrites them.
    layering.store(false, std::memory_order_relaxed);
    playhead.store(0, std::memory_order_relaxed);
    loopFrames.store(0, std::memory_order_relaxed);
    recEnv = 0.0f;
    prevFirstRec = false;
}

// State of the loop at the start of a call (target = record and play both on):
//
//   state       condition                  next
//   Empty       loopFrames 0, target 0     target 1 -> First take
//   First take  loopFrames 0, target 1     target 0 -> Looping when the take is long enough,
//                                          else Empty; tape full -> Looping (whole tape)
//   Looping     loopFrames >= 1            clear -> Empty
void TavrelKernel::closeOrDiscardFirstTake(float target) {
    const bool noLoop = loopFrames.load(std::memory_order_relaxed) == 0;
    if (noLoop && prevFirstRec && target == 0.0f) {
        const int64_t taken = playhead.load(std::memory_order_relaxed);
        if (taken > shortestDiscardedTake) {
            loopFrames.store(taken, std::memory_order_relaxed);
        } else {
            // A discarded take leaves nothing behind: without this the envelope's release
            // tail would be recorded as a new first take while record is off.
            recEnv = 0.0f;
        }
        playhead.store(0, std::memory_order_relaxed);
    }
    prevFirstRec = noLoop && target == 1.0f;

    const int64_t capacity = loop.capacity();
    if (loopFrames.load(std::memory_order_relaxed) == 0 && playhead.load(std::memory_order_relaxed) >= capacity) {
        loopFrames.store(capacity, std::memory_order_relaxed);
        playhead.store(0, std::memory_order_relaxed);
        prevFirstRec = false;
    }
}

// Render thread: no allocation, locks, logging or blocking calls below this line.
int32_t TavrelKernel::render(uint32_t frames, const float* inL, const float* inR, float* outL, float* outR) {
    if (!scratchL || !scratchR || frames > scratchCap) return kAudioUnitErr_Uninitialized;

    const bool haveInput = copyInput(frames, inL, inR);
    if (!outL) outL = scratchL.get();
    consumeClear();

    const float target =
        layering.load(std::memory_order_relaxed) && playing.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    const bool play = playing.load(std::memory_order_relaxed);
    const bool back = reversed.load(std::memory_order_relaxed);
    const bool monitor = monitorOn.load(std::memory_order_relaxed);
    const int64_t capacity = loop.capacity();

    closeOrDiscardFirstTake(target);

    const int64_t length = loopFrames.load(std::memory_order_relaxed);
    int64_t pos = playhead.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; ++i) {
        const float inLeft = haveInput ? scratchL[i] : 0.0f;
        const float inRight = haveInput ? scratchR[i] : 0.0f;
        recEnv = recEnv + (target - recEnv) * kEnvelopeCoefficient;
        // The release glide would otherwise settle on a denormal and slow every later frame.
        if (recEnv < 1e-20f) recEnv = 0.0f;
        const bool writes = recEnv > kWritingThreshold;
        const float heardL = monitor ? inLeft : 0.0f;
        const float heardR = monitor ? inRight : 0.0f;

        float left = heardL;
        float right = heardR;
        if (play && length == 0) {
            if (writes && pos < capacity) {
                if (float* f = loop.frameAt(pos)) {
                    f[0] = inLeft * recEnv;
                    f[1] = inRight * recEnv;
                }
                ++pos;
            }
        } else if (play) {
            float oldL = 0.0f;
            float oldR = 0.0f;
            if (float* f = loop.frameAt(pos)) {
                oldL = f[0];
                oldR = f[1];
                if (writes) {
                    f[0] = oldL + inLeft * recEnv;
                    f[1] = oldR + inRight * recEnv;
                }
            }
            left = oldL + heardL;
            right = oldR + heardR;
            if (back) {
                pos = pos == 0 ? length - 1 : pos - 1;
            } else {
                pos = pos + 1 == length ? 0 : pos + 1;
            }
        }

        if (outR) {
            outL[i] = softClip(left);
            outR[i] = softClip(right);
        } else {
            outL[i] = softClip(right);  // one output buffer takes left then right: right stays
        }
    }
    playhead.store(pos, std::memory_order_relaxed);
    return noErr;
}

}  // namespace tavrel
