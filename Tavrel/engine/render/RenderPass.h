#pragma once
// Tavrel/engine/render/: what runs on the render thread, once per device period, and the state it
// shares with the other threads.
//
// Rules for every line that runs on the render thread (RenderPass::render and what it calls; the
// render-thread sections of LoopControls, LoopRequests and LoopReadout; LooperCore; LoopBuffer's
// reads and writes; the effect chain's and the instrument's render):
//   - no allocation, locks, file or network I/O, logging or blocking calls, and no waits of any
//     kind: all memory is made before the first pass (scratch at construction, tape chunks by the
//     grow queue, ring slots up front);
//   - a sample that is not finite is silence: the looper reads it as 0, so NaN or infinity from
//     the input, the instrument or an effect never reaches the tape or the output;
//   - state crosses threads only through atomics and the single-producer rings (SPSCRing.h), each
//     with one writer:
//       main thread → render:   the switches (LoopControls), the one-shot requests (LoopRequests),
//                               the render gate and the import flag (RenderGate), the session's
//                               rate and channels (LoopReadout);
//       render → any thread:    playhead, loop length, lap count and meters as one snapshot, the
//                               pass count and whether the tape settled (LoopReadout), an armed
//                               toggle landing at a seam (LoopControls);
//       device → render:        each period's input and output channels, handed to the pass as
//                               arguments (AudioEngine::renderCallback) and kept nowhere after it;
//       grow queue → render:    tape chunks published into LoopBuffer's table;
//       MIDI producers → render: note events through MIDIEventRing (one producer at a time).
// What runs elsewhere (loading plug-ins, the tape's files, the device session) stays out of this
// folder.
#include <cstdint>
#include <memory>

#include "Tavrel/engine/render/LooperCore.h"
#include "platform/audio/RenderTypes.h"

namespace tavrel {

class InputFXChain;
class InstrumentHost;
class LoopBuffer;
class LoopControls;
class LoopReadout;
class LoopRequests;
class RenderGate;

class RenderPass {
public:
    // What a pass reads and writes; all outlive the pass object. Scratch for `maxFrames` frames.
    struct Parts {
        const RenderGate& gate;
        LoopControls& controls;
        LoopRequests& requests;
        LoopReadout& readout;
        LoopBuffer& tape;
        InputFXChain& effectChain;
        InstrumentHost& instrument;
    };
    RenderPass(uint32_t maxFrames, Parts parts);
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    // One pass of `frameCount` frames: the device's `inputChannels` input channels `in` (a null
    // channel is silence; the pass never writes them) into `left` and `right`, which may be one
    // buffer (it keeps the right side); a null output channel gets nothing.
    audio::OSStatus render(const float* const* in, int inputChannels, float* left, float* right, uint32_t frameCount);

    // The record envelope and the first-take flag, for tests after a pass has finished.
    const looper::Core& core() const { return core_; }

private:
    // Where a pass reads its input: the device's own buffers, or the input scratch.
    struct PassInput {
        const float* left;
        const float* right;
    };
    bool gateOpen(uint32_t frameCount) const;
    PassInput deviceInput(const float* const* in, int inputChannels, uint32_t frameCount);
    PassInput processedInput(const float* const* in, int inputChannels, uint32_t frameCount);
    int64_t loopPass(const looper::Pass& pass, int64_t& pos);

    const uint32_t maxFrames_;
    const RenderGate& gate_;
    LoopControls& controls_;
    LoopRequests& requests_;
    LoopReadout& readout_;
    LoopBuffer& tape_;
    InputFXChain& effectChain_;
    InstrumentHost& instrument_;
    // The record envelope and the first-take flag.
    looper::Core core_;
    // Input scratch, made once at construction.
    std::unique_ptr<float[]> inL_;
    std::unique_ptr<float[]> inR_;
};

}  // namespace tavrel
