#pragma once
// The looper's switches: monitor, play, direction, input gain and pan, and the recording switches
// with the armed toggle. The main thread (the only writer) sets them through named setters that
// clamp; the render reads each once per pass (snapshot) and, at a seam, lands an armed toggle.
#include <atomic>
#include <cstdint>
#include <thread>

#include "Tavrel/engine/EngineTypes.h"

namespace tavrel {

class TapeLeases;
struct EngineTestAccess;

// Debug builds: the controls and requests have one writer thread, the first that writes one. A
// second thread writing them would race the first's read-modify-writes of the record switches and
// break the ordering of the requests' cancel-then-set.
class OneWriter {
public:
    void checkWriterThread();

private:
#ifndef NDEBUG
    std::atomic<std::thread::id> writer_{};
#endif
};

class LoopControls {
public:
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

protected:
    // `leases` are closed before any switch that lets the render write the tape.
    LoopControls(OneWriter& writer, TapeLeases& leases) : writer_(writer), leases_(leases) {}
    ~LoopControls() = default;
    LoopControls(const LoopControls&) = delete;
    LoopControls& operator=(const LoopControls&) = delete;

private:
    friend class LoopReadout;
    friend class RenderPass;
    friend class TapeIO;
    friend struct EngineTestAccess;

    enum : uint8_t {
        kLayering = 1 << 0,
        kPunching = 1 << 1,
        kArmTarget = 1 << 2,
        kArmRequested = 1 << 3,
        kRecordArmed = 1 << 4,
    };
    uint8_t bits() const { return recordBits_.load(std::memory_order_relaxed); }
    // Whether a switch is on that writes the tape while playing: recording, DROP or an armed toggle.
    bool tapeSwitchOn() const { return bits() & (kLayering | kPunching | kArmRequested); }
    template <typename F>
    void updateBits(F change);

    // What the main thread's switches say for one pass. render thread.
    struct PassSwitches {
        bool playing;
        bool target;  // recording target: layering or punching, while playing
        bool monitor;
        bool backwards;
        float gainL;  // input gain with the balance-law pan applied
        float gainR;
    };
    PassSwitches snapshotSwitches(bool loadingTape) const;
    // render thread, at a seam: the armed toggle lands if it is still requested.
    void applyArmAtSeam();

    OneWriter& writer_;
    TapeLeases& leases_;
    // Written by the main thread, read by the render once per pass.
    std::atomic<bool> monitorOn_{true};
    std::atomic<bool> playing_{true};
    std::atomic<bool> reversed_{false};
    std::atomic<float> inputGain_{1.0f};
    std::atomic<float> inputPan_{0.0f};
    // Layering, punching and the armed toggle; written by the main thread and, at a seam, the render.
    std::atomic<uint8_t> recordBits_{0};
};

}  // namespace tavrel
