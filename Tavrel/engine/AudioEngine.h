#pragma once
// [SECTION] Control surface shared by the main thread and the render thread
// [SECTION] Start-up, audio session and recovery (AudioEngineStart.cpp, AudioEngineSession.cpp)
// [SECTION] Loop WAV, waveform and seek (LoopWAV.cpp)
// [SECTION] Render callback and pass
//
// The looper. The main thread drives it by writing the atomic fields below; the render thread
// reads each switch once per pass, consumes one-shot requests with exchange, and publishes
// playhead, loop length, lap count and meters back.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/LoopBuffer.h"
#include "Tavrel/engine/LooperCore.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/OutputUnit.h"
#include "platform/audio/RenderTypes.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/Reclaimer.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/ObserverToken.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

class AudioEngine {
public:
    static constexpr uint32_t maxFrames = 4096;

    // The session, the component manager, the main queue and the notification centre come from `platform`.
    AudioEngine(double maxMinutes, const PlatformServices& platform);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // ---- [SECTION] Control surface (written by the main thread unless noted) ----
    std::atomic<bool> monitorOn{true};
    std::atomic<bool> playing{true};
    std::atomic<bool> reversed{false};
    std::atomic<float> inputGain{1.0f};
    std::atomic<float> inputPan{0.0f};  // -1 full left … +1 full right; clamped by the render

    // Recording switches and the armed toggle share one atomic byte, so the render thread's
    // seam and the main thread's writes never see half of a pair, and a stop pressed as an
    // armed toggle lands cannot leave recording on.
    bool layering() const { return bits() & kLayering; }
    bool punching() const { return bits() & kPunching; }
    bool armTarget() const { return bits() & kArmTarget; }
    bool armRequested() const { return bits() & kArmRequested; }
    bool recordArmed() const { return bits() & kRecordArmed; }
    // main thread: sets layering at once and cancels any pending armed toggle.
    void setLayering(bool on);
    // main thread: DROP held or released.
    void setPunching(bool on);
    // main thread: CLEAR and interruption: both switches in one write, pending arm cancelled.
    void setLayeringAndPunching(bool layeringOn, bool punchingOn);
    // main thread: whole-pass record toggle; the render flips layering to `target` at the next seam.
    void requestArm(bool target);
    // main thread: drops a pending armed toggle (CLEAR).
    void cancelArm();

    // One-shot requests, consumed by the render thread.
    std::atomic<bool> clearRequested{false};
    std::atomic<bool> markRequested{false};
    std::atomic<int64_t> seekTarget{-1};  // -1: no request

    // Published by the render thread.
    std::atomic<float> peakInL{0}, peakInR{0}, peakOutL{0}, peakOutR{0};
    std::atomic<int64_t> playhead{0};
    std::atomic<int64_t> loopFrames{0};  // 0: no loop yet
    std::atomic<int64_t> lapCount{0};
    std::atomic<uint64_t> renderPasses{0};  // passes that got past the gate

    // Input settings (session set-up writes them).
    std::atomic<double> sampleRate{48000.0};
    std::atomic<int> inputChannelCount{2};
    std::optional<std::string> preferredInputUID;  // main thread only
    int preferredBufferFrames = 256;               // main thread only

private:
    // One mark per render pass for all it touches: the tape (a WAV import waits on it), the
    // effect chain's units and the instrument (their unloads retire into it). Declared before
    // the members that share it.
    const std::shared_ptr<dispatch::Reclaimer> passes_ = std::make_shared<dispatch::Reclaimer>();

public:
    const double maxMinutes;
    LoopBuffer loop;
    // The four-slot input effect chain; v3 load results are installed on the main queue.
    InputFXChain inputFX;
    // The hosted instrument (shared so a load in flight can hold it weakly) and the MIDI input
    // that plays it; the MIDI input goes first, joining its threads while the host still lives.
    const std::shared_ptr<InstrumentHost> instrument;
    std::unique_ptr<MIDIInput> midiIn;

    // The render gate: the device pull the pass reads input through, and whether it may run.
    std::atomic<audio::InputPull*> remoteIO{nullptr};
    std::atomic<bool> alive{false};

    // Shortest first take kept: Int(sampleRate × 0.1) frames.
    int64_t firstTakeMinimum() const;

    // ---- [SECTION] Start-up, audio session and recovery (main thread) ----
    // main thread: `handler` runs on the main queue after an interruption ended a recording
    // (none: nothing runs). The face installs it.
    void setRecordingInterruptedHandler(std::function<void()> handler);

    // One selectable input: `id` is the port's uid (the form `preferredInputUID` takes).
    struct InputOption {
        std::string id;
        std::string name;
        std::string kind;
        bool operator==(const InputOption&) const = default;
    };
    std::vector<InputOption> availableInputs() const;
    std::optional<std::string> currentInputID() const;
    int currentBufferFrames() const;

    // Starts audio unless a unit exists; a failed start is retried 0.3, 0.6, 0.9, 1.2, 1.5 s later.
    void start();
    // Stops and discards the unit; after it returns no render pass runs.
    void stop();
    bool hasRemoteIO() const { return unit_ != nullptr; }
    bool needsResume() const { return needsResume_; }
    int startRetries() const { return startRetries_; }
    bool hasGrowTimer() const { return growTimer_ != nullptr; }

    // The session's notifications land here (also callable directly).
    void handleInterruption(std::optional<int64_t> type);
    void handleMediaServicesReset();
    void handleRouteChange(std::optional<int64_t> reason);
    void handleDidBecomeActive();

    // The serial queue every tape ensure runs on ("app.quorvane.tavrel.tapegrow").
    dispatch::SerialQueue growQueue{"app.quorvane.tavrel.tapegrow"};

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
    };
    // Writes the loop as a 16-bit stereo WAV at `destination` (default: "Tavrel Loop.wav" in the
    // private temporary directory). None with no loop or on failure; a failure is logged and,
    // with `why`, said there for the user.
    std::optional<WAVExport> exportWAV(const std::optional<std::string>& destination = std::nullopt,
                                       std::string* why = nullptr);
    // What an import did: the frames it put on the tape, or why it put none there (then the
    // loop is left as it was).
    struct WAVImport {
        enum class Status { loaded, unreadable, empty, readFailed, renderBusy };
        Status status = Status::loaded;
        int64_t frames = 0;   // frames now on the tape as the loop; 0 unless loaded
        std::string message;  // what failed, for the user; empty when loaded whole
        explicit operator bool() const { return status == Status::loaded; }
    };
    // Replaces the loop with the file's audio (mono copied to both sides, cut to the tape).
    WAVImport importWAV(const std::string& source);

    // Set while importWAV copies: the render leaves tape, playhead and length alone.
    std::atomic<bool> importing{false};
    // A loaded loop's length, handed to the render with its playhead (0) as one request; -1: none.
    std::atomic<int64_t> loadedLoopRequest{-1};

    // ---- [SECTION] Render ----
    // The platform's render-callback signature; `context` is the engine (not retained).
    static audio::OSStatus renderCallback(void* context, audio::AudioUnitRenderActionFlags* actionFlags,
                                          const audio::AudioTimeStamp* timeStamp, uint32_t busNumber,
                                          uint32_t frameCount, audio::AudioBufferList* ioData);

    // render thread only: one pass. No allocation, locks, logging or blocking calls.
    audio::OSStatus render(audio::AudioUnitRenderActionFlags* actionFlags, const audio::AudioTimeStamp* timeStamp,
                           uint32_t frameCount, audio::AudioBufferList* ioData);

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

    struct OutputTarget;
    OutputTarget outputTarget(audio::AudioBufferList* ioData, uint32_t frameCount) const;
    // Where a pass reads its input: the device's own buffers, or the input scratch.
    struct PassInput {
        const float* left;
        const float* right;
    };
    PassInput pullInput(audio::InputPull* unit, audio::AudioUnitRenderActionFlags* actionFlags,
                        const audio::AudioTimeStamp* timeStamp, uint32_t frameCount);
    void applyRequests(int64_t& pos);
    void applyArmAtSeam();

    // Start-up and recovery steps.
    void configureSession();
    void buildRemoteIO();
    void startGrowTimer();
    void cancelGrowTimer();
    void disposeUnit(bool stopFirst);
    void scheduleRetry();
    void checkRenderStall(uint64_t remembered);
    void installSessionObservers();

    std::atomic<uint8_t> recordBits_{0};

    // Main-thread state of start-up and recovery.
    std::unique_ptr<audio::OutputUnit> unit_;  // what `remoteIO` points at
    std::unique_ptr<dispatch::RepeatingTimer> growTimer_;
    bool needsResume_ = false;
    int startRetries_ = 0;
    // A real device went away under a running engine: its retries wait for it (or another real
    // one) and only the last falls back to the null device.
    bool lostRealDevice_ = false;
    std::vector<notify::ObserverToken> sessionObservers_;
    PlatformServices platform_;
    std::function<void()> recordingInterrupted_;

    // Render-thread state: the record envelope and the first-take flag.
    looper::Core core_;

    // Input scratch, made once at construction.
    std::unique_ptr<float[]> inL_;
    std::unique_ptr<float[]> inR_;
    audio::AudioBuffer inputBuffers_[2];
    audio::AudioBufferList inputList_;

public:
    // Render-thread state read by tests after a pass has finished.
    float recEnv() const { return core_.recEnv; }
    bool prevFirstRec() const { return core_.prevFirstRec; }

private:
    // Last: delayed blocks and the grow timer's handler check it before touching the engine.
    dispatch::Liveness liveness_;
};

}  // namespace tavrel
