#pragma once
// The device session: starting and stopping audio (the output unit that carries the render
// pass, the timer that grows the tape ahead of the playhead) and bounded retries of a failed
// start. The watch for a lost JACK server is its part (ServerWatch); the audio session's events
// reach it through SessionEvents. Main thread, except the tape growth on the grow queue and every
// open of a JACK client on the watch's audio queue (DeviceSession.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/ServerWatch.h"
#include "platform/audio/RenderTypes.h"
#include "platform/dispatch/Liveness.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

class InputFXChain;
class InstrumentHost;
class LoopReadout;
class MIDIInput;
class InputSettings;
class RenderGate;
class TapeIO;
namespace audio {
class OutputUnit;
}
namespace dispatch {
class RepeatingTimer;
}
struct EngineTestAccess;

class DeviceSession {
public:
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
    bool waitingForServer() const { return serverWatch_.waitingForServer(); }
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

protected:
    // What a start opens, grows and reports to. The effect chain, the instrument and the MIDI
    // input may be built after the session (they are only reached once it starts). Each slice
    // of the device goes to `render` with `renderContext`, at most `maxFrames` frames.
    struct Parts {
        const InputSettings& settings;
        RenderGate& gate;
        LoopReadout& readout;
        TapeIO& tape;
        InputFXChain& effectChain;
        const std::shared_ptr<InstrumentHost>& instrument;
        std::unique_ptr<MIDIInput>& midiInput;
        const PlatformServices& platform;
        audio::DeviceRenderCallback render;
        void* renderContext;
        uint32_t maxFrames;
    };
    explicit DeviceSession(Parts parts);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Before the parts it reaches go: no delayed block or notification lands, the render gate is
    // shut, the unit is gone (no pass runs after) and so is the grow timer.
    void endSession();

private:
    // Start-up and recovery steps.
    // `joined`: the JACK client the join opened, held until the stream holds it.
    void startJoined(std::shared_ptr<void> joined = nullptr);
    void finishStart(std::unique_ptr<audio::OutputUnit> unit, audio::OSStatus status);
    void waitOutStall();
    void configureSession();
    // The output unit with the engine's settings, not yet opened.
    std::unique_ptr<audio::OutputUnit> makeRemoteIO();
    void startGrowTimer();
    void cancelGrowTimer();
    void disposeUnit(bool stopFirst);
    void scheduleRetry();
    void startHasLanded();

    const InputSettings& settings_;  // what the next start takes
    RenderGate& gate_;
    LoopReadout& readout_;
    TapeIO& tape_;
    InputFXChain& effectChain_;
    const std::shared_ptr<InstrumentHost>& instrumentHost_;
    std::unique_ptr<MIDIInput>& midiInput_;
    const audio::DeviceRenderCallback render_;
    void* const renderContext_;
    const uint32_t maxFrames_;

    // Main-thread state of start-up and recovery.
    std::unique_ptr<audio::OutputUnit> unit_;  // what carries the passes
    std::unique_ptr<dispatch::RepeatingTimer> growTimer_;
    bool needsResume_ = false;
    int startRetries_ = 0;
    // A real device went away under a running engine: its retries wait for it (or another real
    // one) and only the last falls back to the null device.
    bool lostRealDevice_ = false;
    bool joining_ = false;                            // a start waits for its join of the server or its device
    std::vector<std::function<void()>> startLanded_;  // whenStartLanded's blocks
    // An output retired while a pass stalled inside a plug-in: alive until that pass ended.
    std::weak_ptr<audio::OutputUnit> stalledUnit_;
    bool stallWatchPending_ = false;
    uint64_t joins_ = 0;  // joins asked for; a stop makes the one under way stale
    PlatformServices platform_;

    // The look for a lost JACK server, and the audio queue every open of a JACK client runs on.
    ServerWatch serverWatch_;

    // Last: delayed blocks and the grow timer's handler check it before touching the session.
    dispatch::Liveness liveness_;

    friend class SessionEvents;
    friend struct EngineTestAccess;
};

}  // namespace tavrel
