#pragma once
// [SECTION] Controls: named setters the main thread calls
// [SECTION] Requests: one-shot actions the next render pass takes
// [SECTION] Readout: what the render publishes, taken as one snapshot
// [SECTION] Start-up, audio session and recovery (AudioEngineStart.cpp, AudioEngineSession.cpp)
// [SECTION] Loop WAV, waveform and seek (LoopWAV.cpp)
// [SECTION] Render callback and pass
//
// The looper. The main thread (the only writer of its controls) drives it through named
// setters that clamp; the render thread reads each control once per pass, takes the one-shot
// requests at the start of its pass, and publishes playhead, loop length, lap count and
// meters back together, which the face takes as one readout.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/LoopBuffer.h"
#include "Tavrel/engine/LooperCore.h"
#include "Tavrel/engine/TapeLease.h"
#include "platform/audio/RenderTypes.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/Reclaimer.h"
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

class AudioEngine {
public:
    static constexpr uint32_t maxFrames = 4096;
    static constexpr int minBufferFrames = kEngineMinBufferFrames;

    // The session, the component manager, the main queue and the notification centre come from `platform`.
    AudioEngine(double maxMinutes, const PlatformServices& platform);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // ---- [SECTION] Controls (main thread; read by the render once per pass) ----
    void setMonitorOn(bool on);
    // Play resuming with recording, DROP or an armed toggle on closes the tape leases first.
    void setPlaying(bool on);
    void setReversed(bool on);
    // Clamped to kInputGainRange (EngineTypes.h); not finite: 0 (silence).
    void setInputGain(float gain);
    // Clamped to kInputPanRange, −1 full left … +1 full right; not finite: 0 (centre).
    void setInputPan(float pan);
    bool monitorOn() const { return monitorOn_.load(std::memory_order_relaxed); }
    bool playing() const { return playing_.load(std::memory_order_relaxed); }
    bool reversed() const { return reversed_.load(std::memory_order_relaxed); }
    float inputGain() const { return inputGain_.load(std::memory_order_relaxed); }
    float inputPan() const { return inputPan_.load(std::memory_order_relaxed); }

    // Recording switches and the armed toggle share one atomic byte, so the render thread's
    // seam and the main thread's writes never see half of a pair.
    bool layering() const { return bits() & kLayering; }
    bool punching() const { return bits() & kPunching; }
    bool armTarget() const { return bits() & kArmTarget; }
    bool armRequested() const { return bits() & kArmRequested; }
    bool recordArmed() const { return bits() & kRecordArmed; }
    // main thread: sets layering at once and cancels any pending armed toggle.
    void setLayering(bool on);
    // main thread: Stop: layering off; a pending armed toggle stays and lands at its seam.
    void stopLayering();
    // main thread: DROP held or released.
    void setPunching(bool on);
    // main thread: CLEAR and interruption: both switches in one write, pending arm cancelled.
    void setLayeringAndPunching(bool layeringOn, bool punchingOn);
    // main thread: whole-pass record toggle; the render flips layering to `target` at the next seam.
    void requestArm(bool target);
    // main thread: drops a pending armed toggle (CLEAR).
    void cancelArm();

    // Input settings, taken by the next start (main thread only; the render never reads them).
    const std::optional<std::string>& preferredInputUID() const { return preferredInputUID_; }
    int preferredBufferFrames() const { return preferredBufferFrames_; }
    void setPreferredInputUID(std::optional<std::string> uid);
    // At least minBufferFrames.
    void setPreferredBufferFrames(int frames);

    // ---- [SECTION] Requests (main thread; taken by the next pass, however long it is in coming) ----
    // Each request is state the next pass reads, not a queued entry, so none is ever lost: a
    // repeated request acts once, the last seek wins, and a clear made while no pass runs (the
    // audio server gone) still clears when audio returns.
    // CLEAR and "new project": back to no loop. With no pass running, the readout shows no loop
    // at once.
    void requestClear();
    // Record pressed during the first take: closes it at the playhead.
    void requestMark();
    // How many requests wait for a pass: a clear, a loaded loop, a seek and a mark (at most 4).
    size_t pendingRequests() const;

    // ---- [SECTION] Readout (any thread) ----
    // One snapshot of what the render published last; the face takes it once per tick.
    EngineReadout readout() const;
    // Single values for callers that need only one (each is one whole value, not a snapshot).
    int64_t playhead() const { return playhead_.load(std::memory_order_relaxed); }
    int64_t loopFrames() const { return loopFrames_.load(std::memory_order_relaxed); }
    int64_t lapCount() const { return lapCount_.load(std::memory_order_relaxed); }
    uint64_t renderPasses() const { return renderPasses_.load(std::memory_order_relaxed); }  // past the gate
    // Written by session set-up from the rate and channels the device granted.
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    int inputChannelCount() const { return inputChannelCount_.load(std::memory_order_relaxed); }
    // The tape, for readers on the main thread (waveform, export); the render writes it.
    const LoopBuffer& tape() const { return loop_; }

private:
    // One mark per render pass for all it touches: the tape (a WAV import waits on it), the
    // effect chain's units and the instrument (their unloads retire into it). Declared before
    // the members that share it.
    const std::shared_ptr<dispatch::Reclaimer> passes_ = std::make_shared<dispatch::Reclaimer>();

public:
    const double maxMinutes;

private:
    // Declared in the order they must be built; destroyed in reverse: the MIDI input before the
    // instrument it plays, the grow queue before the tape it grows.
    LoopBuffer loop_;
    InputFXChain inputFX_;
    const std::shared_ptr<InstrumentHost> instrument_;
    std::unique_ptr<MIDIInput> midiIn_;
    // The render gate: the device pull the pass reads input through, and whether it may run.
    std::atomic<audio::InputPull*> remoteIO_{nullptr};
    std::atomic<bool> alive_{false};
    // The serial queue every tape ensure runs on ("app.quorvane.tavrel.tapegrow").
    dispatch::SerialQueue growQueue_{"app.quorvane.tavrel.tapegrow"};
    // Set while an import copies: the render leaves tape, playhead and length alone. Set by the
    // copy (loader queue or main thread), cleared on the main thread when its outcome lands.
    std::atomic<bool> importing_{false};
    // The rate of the tape's samples; main thread writes it (session set-up, clear, a load's end).
    std::atomic<double> tapeRate_{48000.0};
    // The latest load, until its outcome lands. main thread.
    std::shared_ptr<TapeLoad> load_;
    // A superseded load was cancelled after it had written part of its file. main thread.
    bool tapeTouched_ = false;
    // Loads asked for, and the last that handed the tape back; an older load's outcome that lands
    // later ran before it, so what it wrote is settled. main thread.
    uint64_t loadsAsked_ = 0, loadsSettled_ = 0;
    // Where loads copy: a file's reading and conversion never hold up the grow queue, which
    // the engine's start waits on. Declared after the tape and the grow queue, so it is joined
    // before they go.
    dispatch::SerialQueue loader_{"app.quorvane.tavrel.tapeload"};

public:
    // The four-slot input effect chain, for the screens that load and edit its effects and the
    // face's chain adapter; v3 load results are installed on the main queue. Main thread.
    InputFXChain& effectChain() { return inputFX_; }
    const InputFXChain& effectChain() const { return inputFX_; }
    // The hosted instrument (shared so a load in flight can hold it weakly).
    const std::shared_ptr<InstrumentHost>& instrument() const { return instrument_; }
    // The MIDI input that plays the instrument; none once the engine is shutting down.
    MIDIInput* midiInput() const { return midiIn_.get(); }
    // Whether the render gate is open (a unit runs and the engine is alive).
    bool alive() const { return alive_.load(std::memory_order_relaxed); }

    // Shortest first take kept: Int(sampleRate × 0.1) frames.
    int64_t firstTakeMinimum() const;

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

    // ---- [SECTION] Loop WAV, waveform and seek (main thread) ----
    // Requests a playhead move to `fraction` of the loop; ignored with no loop or a fraction
    // that is not finite.
    void seek(double fraction);
    // Per-bin (left, right) peak magnitudes of the loop, or of the first take while it records.
    std::vector<std::pair<float, float>> waveform(int bins) const;
    // What an export wrote: the file, and the frames in it (the loop's length when the export
    // began; the render may change loopFrames meanwhile).
    struct WAVExport {
        std::string path;
        int64_t frames = 0;
        double sampleRate = 48000;  // the file's label: the tape's rate
    };
    // Writes the loop as a 16-bit stereo WAV at `destination` (default: "Tavrel Loop.wav" in the
    // private temporary directory), read under a lease of the quiet tape, on the calling thread:
    // tests and tools (the face's exports write from a lease on a worker, video::LoopAudioWriter).
    // None with no loop, while the tape is being recorded, or on failure; a failure is logged
    // and, with `why`, said there for the user.
    std::optional<WAVExport> exportWAV(const std::optional<std::string>& destination = std::nullopt,
                                       std::string* why = nullptr);
    using WAVImport = tavrel::WAVImport;
    // Replaces the loop with the file's audio (mono copied to both sides, converted to the
    // engine's rate, cut to the tape) and returns when it is done. Tests and tools; the face
    // uses loadWAV.
    WAVImport importWAV(const std::string& source);
    // Starts loading the file as the loop on the loader queue and returns at once; a load in
    // flight is cancelled. While it copies, the render leaves the tape alone and plays only the
    // monitored input; the outcome lands on the main queue (see TapeLoad). main thread.
    std::shared_ptr<const TapeLoad> loadWAV(const std::string& source);
    // Cancels the load in flight, if any; returns at once. main thread.
    void cancelLoad();
    // True from loadWAV until its outcome landed. main thread.
    bool loadingTape() const { return load_ != nullptr; }
    // The rate of the samples on the tape: the session's when the loop was recorded or loaded.
    // A WAV export is labelled with it. any thread.
    double tapeRate() const { return tapeRate_.load(std::memory_order_relaxed); }

    // ---- Tape leases for saving (main thread) ----
    // Whether no pass writes the tape now and none can start to before the main thread records
    // again, resumes play or restarts audio: recording, DROP and an armed toggle are off (or
    // playing is), no import runs, no loaded loop waits for its pass, and the last pass's record
    // envelope has settled (or no audio runs at all). With `waitSeconds`,
    // waits that long at most for a pass in flight to end. When true, every tape write so far is
    // visible to the caller.
    bool quietTape(double waitSeconds = 0) const;
    // A lease to read the loop from a worker (TapeLease.h), when quietTape() holds; none otherwise.
    // The engine closes it before anything that may write the tape: a record, DROP or armed
    // toggle switched on, play resuming with one of them on, a start of audio, an import.
    std::shared_ptr<TapeLease> leaseQuietTape(double waitSeconds = 0);
    // Closes every lease given; returns once no worker reads the tape.
    void closeTapeLeases();

    // ---- [SECTION] Render ----
    // The device's render callback (audio::DeviceRenderCallback): `out` holds the left and right
    // channels; `context` is the engine (not retained).
    static audio::OSStatus renderCallback(void* context, float* const* out, uint32_t frameCount);

    // render thread only: one pass of `frameCount` frames into `left` and `right`, which may be
    // one buffer (it keeps the right side); a null channel gets nothing. No allocation, locks,
    // logging or blocking calls.
    audio::OSStatus render(float* left, float* right, uint32_t frameCount);

private:
    enum : uint8_t {
        kLayering = 1 << 0,
        kPunching = 1 << 1,
        kArmTarget = 1 << 2,
        kArmRequested = 1 << 3,
        kRecordArmed = 1 << 4,
    };
    uint8_t bits() const { return recordBits_.load(std::memory_order_relaxed); }
    template <typename F>
    void updateBits(F change);

    // The steps of a pass (AudioEngineRender.cpp).
    bool gateOpen(const audio::InputPull* unit, uint32_t frameCount) const;
    void countPass();
    // Where a pass reads its input: the device's own buffers, or the input scratch.
    struct PassInput {
        const float* left;
        const float* right;
    };
    PassInput pullInput(audio::InputPull* unit, uint32_t frameCount);
    PassInput processedInput(audio::InputPull* unit, uint32_t frameCount);
    void applyRequests(int64_t& pos, int64_t& frames);
    struct PassSwitches;
    PassSwitches snapshotSwitches(bool loadingTape) const;
    int64_t loopPass(const looper::Pass& pass, int64_t& pos);
    void publishPass(int64_t pos, int64_t frames, int64_t laps, const looper::PassPeaks& peaks);
    // Reads, converts to `rate` and copies the file onto the tape; on the loader queue or, for
    // importWAV, the main thread. Leaves importing_ set once it took the tape.
    WAVImport copyOntoTape(TapeLoad& load, double rate);
    // main thread: the outcome of `load` into the engine: the loop to the render, or none.
    void finishLoad(TapeLoad& load, WAVImport result);
    void applyArmAtSeam();
    // main thread: the playhead to `frame` at the next pass; replaces an earlier seek.
    void requestSeekFrame(int64_t frame);
    // main thread: a WAV import left `frames` frames on the tape; the next pass makes them the loop.
    void requestLoadedLoop(int64_t frames);
    // Publishes what the readout shows, as one snapshot. The render thread at the end of each
    // pass; the main thread only while no pass can run (start-up, an import with no stream).
    struct Published {
        int64_t playhead, loopFrames, lapCount;
        float peakInL, peakInR, peakOutL, peakOutR;
    };
    void publish(const Published& p);
    Published published() const;
    // Debug builds: the controls have one writer thread, the first that writes one.
    void checkWriterThread();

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

    // Controls: written by the main thread, read by the render once per pass.
    std::atomic<bool> monitorOn_{true};
    std::atomic<bool> playing_{true};
    std::atomic<bool> reversed_{false};
    std::atomic<float> inputGain_{1.0f};
    std::atomic<float> inputPan_{0.0f};
    // Layering, punching and the armed toggle; written by the main thread and, at a seam, the render.
    std::atomic<uint8_t> recordBits_{0};
    // Taken by the next start; main thread only.
    std::optional<std::string> preferredInputUID_;
    int preferredBufferFrames_ = 256;
#ifndef NDEBUG
    std::atomic<std::thread::id> writer_{};
#endif

    // Published by the render (see publish): even `readoutSeq_` brackets a whole snapshot.
    std::atomic<uint32_t> readoutSeq_{0};
    std::atomic<float> peakInL_{0}, peakInR_{0}, peakOutL_{0}, peakOutR_{0};
    std::atomic<int64_t> playhead_{0};
    std::atomic<int64_t> loopFrames_{0};  // 0: no loop yet
    std::atomic<int64_t> lapCount_{0};
    std::atomic<uint64_t> renderPasses_{0};  // passes that got past the gate; written by the render
    // Written by the render at the end of each pass: whether the pass ended with recording off
    // and its envelope too low to write (release).
    std::atomic<bool> tapeSettled_{true};
    // The leases given out; main thread only.
    std::vector<std::weak_ptr<TapeLease>> tapeLeases_;

    // Written by session set-up (main thread), read by the render.
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<int> inputChannelCount_{2};

    // One-shot requests: state set by the main thread and taken with exchange by the next pass,
    // in this order: the loop request (a clear or a loaded loop), then the seek, then the mark.
    // A clear and a loaded loop share one word, so the later of the two wins even when a pass
    // falls between them; a clear followed by a load keeps the clear's reset (kClearFirst). Each
    // cancels a pending seek and mark before it is set, so a seek made before it never lands in
    // the loop that follows.
    static constexpr int64_t kNoLoopRequest = -1;
    static constexpr int64_t kClearOnly = -2;
    static constexpr int64_t kClearFirst = int64_t{1} << 62;  // with loaded frames: clear, then load
    // Whether the loop request `loop` clears the tape, alone or before a loaded loop.
    static constexpr bool clearsTape(int64_t loop) { return loop == kClearOnly || (loop >= 0 && (loop & kClearFirst)); }
    std::atomic<int64_t> loopRequest_{kNoLoopRequest};  // ≥ 0: frames of a loaded loop
    std::atomic<int64_t> seekTarget_{-1};               // -1: none
    std::atomic<bool> markRequested_{false};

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

    // Render-thread state: the record envelope and the first-take flag.
    looper::Core core_;

    // Input scratch, made once at construction.
    std::unique_ptr<float[]> inL_;
    std::unique_ptr<float[]> inR_;

public:
    // Render-thread state read by tests after a pass has finished.
    float recEnv() const { return core_.recEnv; }
    bool prevFirstRec() const { return core_.prevFirstRec; }

private:
    // Every open of a JACK client: a start's join of the server and the look for a lost one.
    // Off the main thread: opening a client waits on the server.
    dispatch::SerialQueue audioQueue_{"app.quorvane.tavrel.audio"};

    // Last: delayed blocks and the grow timer's handler check it before touching the engine.
    dispatch::Liveness liveness_;

    friend struct EngineTestAccess;
};

}  // namespace tavrel
