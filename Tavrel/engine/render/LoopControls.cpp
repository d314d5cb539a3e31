#include "Tavrel/engine/render/LoopControls.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Tavrel/engine/TapeLease.h"

namespace tavrel {

void OneWriter::checkWriterThread() {
#ifndef NDEBUG
    std::thread::id none{};
    const std::thread::id self = std::this_thread::get_id();
    writer_.compare_exchange_strong(none, self, std::memory_order_relaxed);
    assert(writer_.load(std::memory_order_relaxed) == self &&
           "AudioEngine controls are written by one thread: call them on the main thread");
#endif
}

void LoopControls::setMonitorOn(bool on) {
    writer_.checkWriterThread();
    monitorOn_.store(on, std::memory_order_relaxed);
}

void LoopControls::setPlaying(bool on) {
    writer_.checkWriterThread();
    // Stopped, nothing writes the tape whatever is switched on, so a save may lease it (a pending
    // armed toggle lands only at a seam, and no seam passes while stopped). Play resuming with a
    // switch on lets the render write again: the leases close first. Release: the render
    // acquires playing before it writes.
    if (on && !playing_.load(std::memory_order_relaxed) && tapeSwitchOn()) leases_.closeAll();
    playing_.store(on, std::memory_order_release);
}

void LoopControls::setReversed(bool on) {
    writer_.checkWriterThread();
    reversed_.store(on, std::memory_order_relaxed);
}

void LoopControls::setInputGain(float gain) {
    writer_.checkWriterThread();
    inputGain_.store(std::isfinite(gain) ? std::clamp(gain, kInputGainRange.min, kInputGainRange.max) : 0.0f,
                     std::memory_order_relaxed);
}

void LoopControls::setInputPan(float pan) {
    writer_.checkWriterThread();
    inputPan_.store(std::isfinite(pan) ? std::clamp(pan, kInputPanRange.min, kInputPanRange.max) : 0.0f,
                    std::memory_order_relaxed);
}

template <typename F>
void LoopControls::updateBits(F change) {
    // Release: a switch that lets the render write the tape comes after the tape leases' close.
    uint8_t old = recordBits_.load(std::memory_order_relaxed);
    while (!recordBits_.compare_exchange_weak(old, change(old), std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void LoopControls::setLayering(bool on) {
    writer_.checkWriterThread();
    if (on) leases_.closeAll();
    updateBits([on](uint8_t b) {
        b &= static_cast<uint8_t>(~(kLayering | kArmRequested | kRecordArmed));
        return static_cast<uint8_t>(on ? b | kLayering : b);
    });
}

void LoopControls::stopLayering() {
    writer_.checkWriterThread();
    updateBits([](uint8_t b) { return static_cast<uint8_t>(b & ~kLayering); });
}

void LoopControls::setPunching(bool on) {
    writer_.checkWriterThread();
    if (on) leases_.closeAll();
    updateBits([on](uint8_t b) { return static_cast<uint8_t>(on ? b | kPunching : b & ~kPunching); });
}

void LoopControls::setLayeringAndPunching(bool layeringOn, bool punchingOn) {
    writer_.checkWriterThread();
    if (layeringOn || punchingOn) leases_.closeAll();
    updateBits([=](uint8_t b) {
        b &= static_cast<uint8_t>(~(kLayering | kPunching | kArmRequested | kRecordArmed));
        if (layeringOn) b |= kLayering;
        if (punchingOn) b |= kPunching;
        return b;
    });
}

void LoopControls::requestArm(bool target) {
    writer_.checkWriterThread();
    leases_.closeAll();  // the render may switch recording on at the seam
    updateBits([target](uint8_t b) {
        b = static_cast<uint8_t>(target ? b | kArmTarget : b & ~kArmTarget);
        return static_cast<uint8_t>(b | kArmRequested | kRecordArmed);
    });
}

void LoopControls::cancelArm() {
    writer_.checkWriterThread();
    updateBits([](uint8_t b) { return static_cast<uint8_t>(b & ~(kArmRequested | kRecordArmed)); });
}

// ---- render thread ----

void LoopControls::applyArmAtSeam() {
    updateBits([](uint8_t b) {
        if (!(b & kArmRequested)) return b;
        b &= static_cast<uint8_t>(~(kArmRequested | kRecordArmed | kLayering));
        return static_cast<uint8_t>((b & kArmTarget) ? b | kLayering : b);
    });
}

// A change the main thread makes during the pass takes effect next pass. The setters clamp
// gain and pan. Acquire: the tape leases the main thread closed before switching recording or
// play on are done.
LoopControls::PassSwitches LoopControls::snapshotSwitches(bool loadingTape) const {
    const uint8_t switches = recordBits_.load(std::memory_order_acquire);
    const bool playing = playing_.load(std::memory_order_acquire) && !loadingTape;
    const float gain = inputGain_.load(std::memory_order_relaxed);
    const float pan = inputPan_.load(std::memory_order_relaxed);
    return {
        .playing = playing,
        .target = ((switches & kLayering) || (switches & kPunching)) && playing,
        .monitor = monitorOn_.load(std::memory_order_relaxed),
        .backwards = reversed_.load(std::memory_order_relaxed),
        .gainL = (pan < 0.0f ? 1.0f : 1.0f - pan) * gain,
        .gainR = (pan < 0.0f ? 1.0f + pan : 1.0f) * gain,
    };
}

}  // namespace tavrel
