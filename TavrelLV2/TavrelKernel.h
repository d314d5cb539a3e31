#pragma once
// The looper of the plug-in: a first take sets the loop length, later passes are summed into
// it while record is on, the loop plays forwards or backwards, the live input is monitored or
// not. Four switches drive it (record, play, reverse, monitor), plus MIDI notes 24-27.
//
// The kernel knows nothing of the plug-in standard that hosts it: the host glue turns ports
// and events into setParameter / handleMIDI calls and hands it plain channel buffers.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tavrel/engine/render/LoopBuffer.h"
#include "Tavrel/engine/render/LooperCore.h"

namespace tavrel {

class TavrelKernel {
public:
    static constexpr int32_t noErr = 0;
    static constexpr int32_t kAudioUnitErr_Uninitialized = -10867;

    // Parameter addresses of the four switches.
    enum Address : uint64_t { recordAddress = 0, playAddress = 1, reverseAddress = 2, monitorAddress = 3 };

    // Note numbers the MIDI input acts on (note-on, any channel, velocity above 0).
    enum Note : uint8_t { noteToggleRecord = 24, notePlay = 25, noteStop = 26, noteClear = 27 };

    // The tape holds one minute at `sampleRate`; a first take must be longer than 0.1 s.
    explicit TavrelKernel(double sampleRate = 48000.0);
    ~TavrelKernel();
    TavrelKernel(const TavrelKernel&) = delete;
    TavrelKernel& operator=(const TavrelKernel&) = delete;

    LoopBuffer loop;

    // Switches. Written by the host's parameter path (any thread) and by MIDI notes (render
    // thread); read by the render thread once per call and by views.
    std::atomic<bool> layering{false};
    std::atomic<bool> playing{true};
    std::atomic<bool> reversed{false};
    std::atomic<bool> monitorOn{true};
    // Set by any thread (view, MIDI note 27); consumed by the next render call.
    std::atomic<bool> clearRequested{false};

    // Written by the render thread; read by views. During the first take `playhead` counts
    // the frames recorded so far.
    std::atomic<int64_t> playhead{0};
    std::atomic<int64_t> loopFrames{0};  // 0: no loop yet

    // Takes of this many frames or fewer are discarded (4800 at 48 kHz).
    const int64_t shortestDiscardedTake;

    // host thread, never during a render call: sizes the scratch buffers for `maxFrames` per
    // call and makes the whole tape resident so the render never allocates. Returns false when
    // the scratch buffers could not be made (render then refuses every call).
    bool allocateRenderResources(uint32_t maxFrames);
    // host thread, never during a render call: frees the scratch buffers; the tape and its
    // loop stay for the next allocation.
    void deallocateRenderResources();
    // host thread: frames one render call may hold (0 while not allocated).
    uint32_t scratchCapacity() const { return static_cast<uint32_t>(scratchCap); }

    // any thread: address 0-3 sets record, play, reverse, monitor to (value >= 0.5).
    void setParameter(uint64_t address, float value);
    // render thread only: acts on a note-on 24-27 with velocity above 0, ignores the rest.
    void handleMIDI(const uint8_t* bytes, uint32_t size);

    // render thread only; no allocation, locks or I/O.
    // `inL` null: silent input. `inR` null: the left input feeds both channels.
    // `outL` null: the left scratch buffer takes the output. `outR` null: a single output
    // buffer, which ends up holding the right channel.
    // Returns kAudioUnitErr_Uninitialized, touching nothing, when not allocated or `frames`
    // exceeds the scratch capacity.
    int32_t render(uint32_t frames, const float* inL, const float* inR, float* outL, float* outR);

    // render thread state, read by tests between calls: the recording envelope, 0 to 1.
    float recordEnvelope() const { return core_.recEnv; }

private:
    bool copyInput(uint32_t frames, const float* inL, const float* inR);
    void consumeClear();
    void closeOrDiscardFirstTake(bool target, int64_t& length, int64_t& pos);

    looper::Core core_;  // render thread only: the record envelope and the first-take flag
    std::unique_ptr<float[]> scratchL;
    std::unique_ptr<float[]> scratchR;
    int64_t scratchCap = 0;  // written by the host thread between render calls
};

}  // namespace tavrel
