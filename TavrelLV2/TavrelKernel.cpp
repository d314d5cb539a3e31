#include "TavrelLV2/TavrelKernel.h"

#include <algorithm>
#include <new>

namespace tavrel {

namespace {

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
        scratchL[i] = looper::finiteOrZero(inL[i]);
        scratchR[i] = looper::finiteOrZero(inR[i]);
    }
    return true;
}

void TavrelKernel::consumeClear() {
    if (!clearRequested.exchange(false, std::memory_order_relaxed)) return;
    // The tape keeps its contents: the next first take overwrites them.
    layering.store(false, std::memory_order_relaxed);
    playhead.store(0, std::memory_order_relaxed);
    loopFrames.store(0, std::memory_order_relaxed);
    core_.clear();
}

// State of the loop at the start of a call (target = record and play both on):
//
//   state       condition                  next
//   Empty       loopFrames 0, target 0     target 1 -> First take
//   First take  loopFrames 0, target 1     target 0 -> Looping when the take is long enough,
//                                          else Empty; tape full -> Looping (whole tape)
//   Looping     loopFrames >= 1            clear -> Empty
void TavrelKernel::closeOrDiscardFirstTake(bool target, int64_t& length, int64_t& pos) {
    core_.closeReleasedFirstTake(target, length, pos, shortestDiscardedTake);
    core_.closeFullTape(length, pos, loop.capacity());
}

// Render thread: no allocation, locks, logging or blocking calls below this line.
int32_t TavrelKernel::render(uint32_t frames, const float* inL, const float* inR, float* outL, float* outR) {
    if (!scratchL || !scratchR || frames > scratchCap) return kAudioUnitErr_Uninitialized;

    if (!copyInput(frames, inL, inR)) {
        std::fill_n(scratchL.get(), frames, 0.0f);  // no input: silence is heard and recorded
        std::fill_n(scratchR.get(), frames, 0.0f);
    }
    if (!outL) outL = scratchL.get();
    consumeClear();

    const bool play = playing.load(std::memory_order_relaxed);
    const bool target = layering.load(std::memory_order_relaxed) && play;
    const bool back = reversed.load(std::memory_order_relaxed);
    const bool monitor = monitorOn.load(std::memory_order_relaxed);

    int64_t length = loopFrames.load(std::memory_order_relaxed);
    int64_t pos = playhead.load(std::memory_order_relaxed);
    closeOrDiscardFirstTake(target, length, pos);
    loopFrames.store(length, std::memory_order_relaxed);

    // The core reads each frame's input from the scratch before writing that frame's output,
    // so the scratch can take the left side nobody asked for when there is one output buffer,
    // which ends up holding the right side.
    const looper::Pass pass{
        .inL = scratchL.get(),
        .inR = scratchR.get(),
        .outL = outR ? outL : scratchL.get(),
        .outR = outR ? outR : outL,
        .frames = frames,
        .playing = play,
        .monitor = monitor,
        .backwards = back,
        .target = target,
        .loopFrames = length,
    };
    core_.render(pass, loop, pos, [] {});
    playhead.store(pos, std::memory_order_relaxed);
    return noErr;
}

}  // namespace tavrel
