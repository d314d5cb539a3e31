#pragma once
// The looper, composed of parts each with one job; callers reach every part through the engine:
//   LoopControls  (render/)  the switches the main thread sets and each pass reads once
//   LoopRequests  (render/)  one-shot requests the next pass takes (a clear, a loaded loop, a seek, a mark)
//   LoopReadout   (render/)  what the render publishes back, taken as one snapshot
//   RenderGate    (render/)  whether a pass may run and touch the tape
//   TapeIO                   the tape off the render: load, import, export, waveform, seek, leases
//   InputSettings            the input and buffer size the next start takes; what the device offers
//   DeviceSession            start, stop, retries of a failed start, the output unit, the grow timer
//     ServerWatch            (its part) the look for a lost JACK server; the audio queue
//   SessionEvents            the audio session's events: interruption, reset, route change, active
//   RenderPass    (render/)  one pass per device period (render thread)
// The engine itself owns the effect chain, the instrument and its MIDI input, and the pass.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/DeviceSession.h"
#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InputSettings.h"
#include "Tavrel/engine/SessionEvents.h"
#include "Tavrel/engine/TapeIO.h"
#include "Tavrel/engine/TapeLease.h"
#include "Tavrel/engine/render/LoopControls.h"
#include "Tavrel/engine/render/LoopReadout.h"
#include "Tavrel/engine/render/LoopRequests.h"
#include "Tavrel/engine/render/RenderGate.h"
#include "Tavrel/engine/render/RenderPass.h"
#include "platform/audio/RenderTypes.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/ObserverToken.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

// Held by pointer: their headers bring in the plug-in host, the MIDI client and the device layer.
class InstrumentHost;
class MIDIInput;
namespace audio {
class OutputUnit;
}
namespace dispatch {
class RepeatingTimer;
}

// The one-writer check and the lease registry come first: the parts after them hold them.
class AudioEngine : private OneWriter,
                    private TapeLeases,
                    public RenderGate,
                    public LoopControls,
                    public LoopReadout,
                    public LoopRequests,
                    public TapeIO,
                    public InputSettings,
                    public DeviceSession,
                    public SessionEvents {
public:
    static constexpr uint32_t maxFrames = 4096;
    static constexpr int minBufferFrames = kEngineMinBufferFrames;

    // The session, the component manager, the main queue and the notification centre come from `platform`.
    AudioEngine(double maxMinutes, const PlatformServices& platform);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    const double maxMinutes;

    // The four-slot input effect chain, for the screens that load and edit its effects and the
    // face's chain adapter; v3 load results are installed on the main queue. Main thread.
    InputFXChain& effectChain() { return inputFX_; }
    const InputFXChain& effectChain() const { return inputFX_; }
    // The hosted instrument (shared so a load in flight can hold it weakly).
    const std::shared_ptr<InstrumentHost>& instrument() const { return instrument_; }
    // The MIDI input that plays the instrument; none once the engine is shutting down.
    MIDIInput* midiInput() const { return midiIn_.get(); }

    // ---- [SECTION] Render ----
    // The device's render callback (audio::DeviceRenderCallback): the device hands its input
    // channels `in` with the left and right output channels `out`; `context` is the engine (not
    // retained).
    static audio::OSStatus renderCallback(void* context, const float* const* in, int inputChannels, float* const* out,
                                          uint32_t frameCount);

    // render thread only: one pass of `frameCount` frames from the input channels `in` into
    // `left` and `right`, which may be one buffer (it keeps the right side); a null channel gets
    // nothing (RenderPass).
    audio::OSStatus render(const float* const* in, int inputChannels, float* left, float* right, uint32_t frameCount) {
        return pass_.render(in, inputChannels, left, right, frameCount);
    }

    // Render-thread state read by tests after a pass has finished.
    float recEnv() const { return pass_.core().recEnv; }
    bool prevFirstRec() const { return pass_.core().prevFirstRec; }

private:
    // Declared in the order they must be built; destroyed in reverse: the MIDI input before the
    // instrument it plays.
    InputFXChain inputFX_;
    const std::shared_ptr<InstrumentHost> instrument_;
    std::unique_ptr<MIDIInput> midiIn_;
    RenderPass pass_;

    friend struct EngineTestAccess;
};

}  // namespace tavrel
