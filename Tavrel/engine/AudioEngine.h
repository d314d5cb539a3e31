#pragma once
// The looper, composed of parts each with one job; callers reach every part through the engine:
//   LoopControls  (render/)  the switches the main thread sets and each pass reads once
//   LoopRequests  (render/)  one-shot requests the next pass takes (a clear, a loaded loop, a seek, a mark)
//   LoopReadout   (render/)  what the render publishes back, taken as one snapshot
//   RenderGate    (render/)  whether a pass may run and touch the tape
//   TapeIO                   the tape off the render: load, import, export, waveform, seek, leases
//   RenderPass    (render/)  one pass per device period (render thread)
// The engine itself owns the effect chain, the instrument and its MIDI input, and the device
// session: start-up, the audio session's events and recovery (AudioEngineStart.cpp,
// AudioEngineSession.cpp).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/InputFXChain.h"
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
                    public TapeIO {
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

    // Input settings, taken by the next start (main thread only; the render never reads them).
    const std::optional<std::string>& preferredInputUID() const { return preferredInputUID_; }
    int preferredBufferFrames() const { return preferredBufferFrames_; }
    void setPreferredInputUID(std::optional<std::string> uid);
    // At least minBufferFrames.
    void setPreferredBufferFrames(int frames);

    // ---- [SECTION] Start-up, audio session and recovery (main thread) ----
    // main thread: `handler` runs on the main queue after an interruption ended a recording
    // (none: nothing runs). The face installs it.
    void setRecordingInterruptedHandler(std::function<void()> handler);

    // One selectable input: `id` is the port's uid (the form `preferredInputUID` takes).
    using InputOption = EngineInputOption;
    std::vector<InputOption> availableInputs() const;
    std::optional<std::string> currentInputID() const;
    int currentBufferFrames() const;

    // Starts audio unless a unit exists; a failed start is retried 0.3, 0.6, 0.9, 1.2, 1.5 s later.
    void start();
    // Stops and discards the unit; after it returns no render pass runs.
    void stop();
    bool hasRemoteIO() const { return unit_ != nullptr; }
    // What carries the engine's sound now: nothing (not started, or between failed starts), a
    // real device, or the null device (the loop runs, nothing is heard).
    using Output = EngineOutput;
    Output output() const;
    // Without sound because the JACK server it ran on went away: retrying, or on the null
    // device, where it looks for the server four times a second and rejoins it when it answers.
    bool waitingForServer() const;
    // A start is under way off the main thread (joining the JACK server, opening the device);
    // it lands on the main queue.
    bool joiningServer() const { return joining_; }
    // Runs `block` once the start under way has landed (opened a device or failed), at once when
    // none is under way. For readers of what the device granted. Main thread.
    void whenStartLanded(std::function<void()> block);
    // Tries the real devices now (JACK, PulseAudio, ALSA); when none opens the null device carries
    // on at once, still waiting for a server that went away. For the Audio sheet's retry.
    void retryAudioDevice();
    bool needsResume() const { return needsResume_; }
    int startRetries() const { return startRetries_; }
    bool hasGrowTimer() const { return growTimer_ != nullptr; }

    // The session's notifications land here (also callable directly).
    void handleInterruption(std::optional<int64_t> type);
    void handleMediaServicesReset();
    void handleRouteChange(std::optional<int64_t> reason);
    void handleDidBecomeActive();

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
    // Start-up and recovery steps.
    // `joined`: the JACK client the join opened, held until the stream holds it.
    void startJoined(std::shared_ptr<void> joined = nullptr);
    void finishStart(std::unique_ptr<audio::OutputUnit> unit, audio::OSStatus status);
    void waitOutStall();
    bool onNullAfterLoss() const;
    void configureSession();
    // The output unit with the engine's settings, not yet opened.
    std::unique_ptr<audio::OutputUnit> makeRemoteIO();
    void startGrowTimer();
    void cancelGrowTimer();
    void disposeUnit(bool stopFirst);
    void scheduleRetry();
    void watchForServer();
    void probeForServer();
    void serverProbed(bool answered);
    void checkRenderStall(uint64_t remembered);
    void installSessionObservers();

    // Declared in the order they must be built; destroyed in reverse: the MIDI input before the
    // instrument it plays.
    InputFXChain inputFX_;
    const std::shared_ptr<InstrumentHost> instrument_;
    std::unique_ptr<MIDIInput> midiIn_;
    RenderPass pass_;

    // Taken by the next start; main thread only.
    std::optional<std::string> preferredInputUID_;
    int preferredBufferFrames_ = 256;

    // Main-thread state of start-up and recovery.
    std::unique_ptr<audio::OutputUnit> unit_;  // what `remoteIO` points at
    std::unique_ptr<dispatch::RepeatingTimer> growTimer_;
    bool needsResume_ = false;
    int startRetries_ = 0;
    // A real device went away under a running engine: its retries wait for it (or another real
    // one) and only the last falls back to the null device.
    bool lostRealDevice_ = false;
    // The JACK server went away under a running engine; cleared once a real device runs again.
    bool lostJackServer_ = false;
    bool serverGoneSaid_ = false;                     // the console was told of the loss
    bool serverWatchPending_ = false;                 // a look for the lost server is scheduled or under way
    bool joining_ = false;                            // a start waits for its join of the server or its device
    std::vector<std::function<void()>> startLanded_;  // whenStartLanded's blocks
    void startHasLanded();
    // An output retired while a pass stalled inside a plug-in: alive until that pass ended.
    std::weak_ptr<audio::OutputUnit> stalledUnit_;
    bool stallWatchPending_ = false;
    uint64_t joins_ = 0;  // joins asked for; a stop makes the one under way stale
    std::vector<notify::ObserverToken> sessionObservers_;
    PlatformServices platform_;
    std::function<void()> recordingInterrupted_;

    // Every open of a JACK client: a start's join of the server and the look for a lost one.
    // Off the main thread: opening a client waits on the server.
    dispatch::SerialQueue audioQueue_{"app.quorvane.tavrel.audio"};

    // Last: delayed blocks and the grow timer's handler check it before touching the engine.
    dispatch::Liveness liveness_;

    friend struct EngineTestAccess;
};

}  // namespace tavrel
