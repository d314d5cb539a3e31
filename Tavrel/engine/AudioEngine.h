#pragma once
// [SECTION] Control surface shared by the main thread and the render thread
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

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/LoopBuffer.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/RenderTypes.h"

namespace tavrel {

class AudioEngine {
public:
    static constexpr uint32_t maxFrames = 4096;

    explicit AudioEngine(double maxMinutes);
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
    void writeSilence(audio::AudioBufferList* ioData, uint32_t frameCount) const;
    void pullInput(audio::InputPull* unit, audio::AudioUnitRenderActionFlags* actionFlags,
                   const audio::AudioTimeStamp* timeStamp, uint32_t frameCount);
    void applyRequests(int64_t& pos);
    void closeReleasedFirstTake(bool target, int64_t& pos);
    void applyArmAtSeam();

    std::atomic<uint8_t> recordBits_{0};

    // Render-thread state.
    float recEnv_ = 0.0f;
    bool prevFirstRec_ = false;

    // Input scratch, made once at construction.
    std::unique_ptr<float[]> inL_;
    std::unique_ptr<float[]> inR_;
    audio::AudioBuffer inputBuffers_[2];
    audio::AudioBufferList inputList_;

public:
    // Render-thread state read by tests after a pass has finished.
    float recEnv() const { return recEnv_; }
    bool prevFirstRec() const { return prevFirstRec_; }
};

}  // namespace tavrel
