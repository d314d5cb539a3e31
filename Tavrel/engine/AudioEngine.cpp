#include "Tavrel/engine/AudioEngine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/OutputUnit.h"
#include "platform/dispatch/RepeatingTimer.h"

namespace tavrel {

AudioEngine::AudioEngine(double maxMinutesArg, const PlatformServices& platform)
    : maxMinutes(maxMinutesArg),
      loop_(4, 10.0, maxMinutesArg, 48000.0),
      inputFX_(
          maxFrames, [&queue = platform.mainQueue](std::function<void()> block) { queue.post(std::move(block)); },
          platform.components, passes_),
      instrument_(std::make_shared<InstrumentHost>(maxFrames, platform.components, passes_)),
      midiIn_(std::make_unique<MIDIInput>(*instrument_, sessionMIDIClients(platform.session))),
      platform_(platform),
      inL_(new float[maxFrames]()),
      inR_(new float[maxFrames]()) {
    installSessionObservers();
}

AudioEngine::~AudioEngine() {
    liveness_.end();    // delayed blocks and the grow timer leave the engine alone from here
    closeTapeLeases();  // a save reading the tape stops before the tape goes
    // A load in flight stops at its next block; none runs while the rest goes.
    cancelLoad();
    loader_.sync([] {});
    sessionObservers_.clear();
    // Release order: the stream first (no render pass after), then the timer and whatever the
    // grow queue still holds, then MIDI input, then the members: the tape last of all.
    alive_.store(false, std::memory_order_release);
    disposeUnit(true);
    cancelGrowTimer();
    growQueue_.sync([] {});
    midiIn_.reset();
}

int64_t AudioEngine::firstTakeMinimum() const {
    return static_cast<int64_t>(sampleRate_.load(std::memory_order_relaxed) * 0.1);
}

// ---- Controls ----

// One writer: a second thread writing the controls would race the first's read-modify-writes
// of the record switches and break the ordering of the requests' cancel-then-set.
void AudioEngine::checkWriterThread() {
#ifndef NDEBUG
    std::thread::id none{};
    const std::thread::id self = std::this_thread::get_id();
    writer_.compare_exchange_strong(none, self, std::memory_order_relaxed);
    assert(writer_.load(std::memory_order_relaxed) == self &&
           "AudioEngine controls are written by one thread: call them on the main thread");
#endif
}

void AudioEngine::setMonitorOn(bool on) {
    checkWriterThread();
    monitorOn_.store(on, std::memory_order_relaxed);
}

void AudioEngine::setPlaying(bool on) {
    checkWriterThread();
    // Stopped, nothing writes the tape whatever is switched on, so a save may lease it (a pending
    // armed toggle lands only at a seam, and no seam passes while stopped). Play resuming with a
    // switch on lets the render write again: the leases close first. Release: the render
    // acquires playing before it writes.
    if (on && !playing_.load(std::memory_order_relaxed) && (bits() & (kLayering | kPunching | kArmRequested)))
        closeTapeLeases();
    playing_.store(on, std::memory_order_release);
}

void AudioEngine::setReversed(bool on) {
    checkWriterThread();
    reversed_.store(on, std::memory_order_relaxed);
}

void AudioEngine::setInputGain(float gain) {
    checkWriterThread();
    inputGain_.store(std::isfinite(gain) ? std::clamp(gain, kInputGainRange.min, kInputGainRange.max) : 0.0f,
                     std::memory_order_relaxed);
}

void AudioEngine::setInputPan(float pan) {
    checkWriterThread();
    inputPan_.store(std::isfinite(pan) ? std::clamp(pan, kInputPanRange.min, kInputPanRange.max) : 0.0f,
                    std::memory_order_relaxed);
}

void AudioEngine::setPreferredInputUID(std::optional<std::string> uid) {
    checkWriterThread();
    preferredInputUID_ = std::move(uid);
}

void AudioEngine::setPreferredBufferFrames(int frames) {
    checkWriterThread();
    preferredBufferFrames_ = std::max(frames, minBufferFrames);
}

// ---- Requests ----
// Release: a pass that takes a request also sees what the main thread did before making it
// (an import's samples on the tape).

void AudioEngine::requestClear() {
    checkWriterThread();
    // A loop still loading would otherwise arrive after the clear.
    cancelLoad();
    tapeRate_.store(sampleRate_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A seek or mark asked before the clear is moot.
    seekTarget_.store(-1, std::memory_order_relaxed);
    markRequested_.store(false, std::memory_order_relaxed);
    loopRequest_.store(kClearOnly, std::memory_order_release);  // replaces a pending loaded loop
    // With no pass running the main thread may publish: the face sees no loop while audio is away.
    if (!alive_.load(std::memory_order_acquire)) {
        Published p = published();
        p.playhead = 0;
        p.loopFrames = 0;
        publish(p);
    }
}

void AudioEngine::requestMark() {
    checkWriterThread();
    markRequested_.store(true, std::memory_order_release);
}

void AudioEngine::requestSeekFrame(int64_t frame) {
    checkWriterThread();
    seekTarget_.store(std::max<int64_t>(frame, 0), std::memory_order_release);
}

void AudioEngine::requestLoadedLoop(int64_t frames) {
    checkWriterThread();
    assert(frames >= 0 && frames < kClearFirst && "a loaded loop has a length the tape can hold");
    // A seek or mark asked of the old loop must not move the new one.
    seekTarget_.store(-1, std::memory_order_relaxed);
    markRequested_.store(false, std::memory_order_relaxed);
    // A clear still pending goes first; if a pass takes it meanwhile, the exchange fails and the
    // loaded loop goes alone.
    int64_t pending = loopRequest_.load(std::memory_order_relaxed);
    while (!loopRequest_.compare_exchange_weak(pending, frames | (clearsTape(pending) ? kClearFirst : 0),
                                               std::memory_order_release, std::memory_order_relaxed)) {}
}

size_t AudioEngine::pendingRequests() const {
    const int64_t loop = loopRequest_.load(std::memory_order_acquire);
    const bool clear = clearsTape(loop);
    return size_t{clear} + size_t{loop >= 0} + size_t{seekTarget_.load(std::memory_order_acquire) >= 0} +
           size_t{markRequested_.load(std::memory_order_acquire)};
}

// ---- Readout ----

// A sequence lock with one writer at a time: the writer makes the count odd, stores, and makes
// it even again; a reader keeps a snapshot only if the count was even and unchanged around it.
// The writer never waits; a reader retries at most while a publish (a few stores) is under way.
// No fences (ThreadSanitizer does not model them): each value is stored with release, so a
// reader that sees it with acquire also sees the odd count stored before it; and its acquire
// loads keep the count's second load after them. On x86 these are plain moves.
void AudioEngine::publish(const Published& p) {
    const uint32_t seq = readoutSeq_.load(std::memory_order_relaxed);
    readoutSeq_.store(seq + 1, std::memory_order_relaxed);
    playhead_.store(p.playhead, std::memory_order_release);
    loopFrames_.store(p.loopFrames, std::memory_order_release);
    lapCount_.store(p.lapCount, std::memory_order_release);
    peakInL_.store(p.peakInL, std::memory_order_release);
    peakInR_.store(p.peakInR, std::memory_order_release);
    peakOutL_.store(p.peakOutL, std::memory_order_release);
    peakOutR_.store(p.peakOutR, std::memory_order_release);
    readoutSeq_.store(seq + 2, std::memory_order_release);
}

AudioEngine::Published AudioEngine::published() const {
    return {playhead_.load(std::memory_order_acquire), loopFrames_.load(std::memory_order_acquire),
            lapCount_.load(std::memory_order_acquire), peakInL_.load(std::memory_order_acquire),
            peakInR_.load(std::memory_order_acquire),  peakOutL_.load(std::memory_order_acquire),
            peakOutR_.load(std::memory_order_acquire)};
}

EngineReadout AudioEngine::readout() const {
    Published p{};
    for (int attempt = 0;; ++attempt) {
        const uint32_t before = readoutSeq_.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            p = published();
            if (readoutSeq_.load(std::memory_order_relaxed) == before) break;
        }
        if (attempt >= 16) std::this_thread::yield();  // the render was preempted mid-publish
    }
    const uint8_t switches = bits();
    return EngineReadout{
        .peakInL = p.peakInL,
        .peakInR = p.peakInR,
        .peakOutL = p.peakOutL,
        .peakOutR = p.peakOutR,
        .playhead = p.playhead,
        .loopFrames = p.loopFrames,
        .lapCount = p.lapCount,
        .layering = (switches & kLayering) != 0,
        .punching = (switches & kPunching) != 0,
        .recordArmed = (switches & kRecordArmed) != 0,
        .sampleRate = sampleRate_.load(std::memory_order_relaxed),
    };
}

template <typename F>
void AudioEngine::updateBits(F change) {
    // Release: a switch that lets the render write the tape comes after the tape leases' close.
    uint8_t old = recordBits_.load(std::memory_order_relaxed);
    while (!recordBits_.compare_exchange_weak(old, change(old), std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void AudioEngine::setLayering(bool on) {
    checkWriterThread();
    if (on) closeTapeLeases();
    updateBits([on](uint8_t b) {
        b &= static_cast<uint8_t>(~(kLayering | kArmRequested | kRecordArmed));
        return static_cast<uint8_t>(on ? b | kLayering : b);
    });
}

void AudioEngine::stopLayering() {
    checkWriterThread();
    updateBits([](uint8_t b) { return static_cast<uint8_t>(b & ~kLayering); });
}

void AudioEngine::setPunching(bool on) {
    checkWriterThread();
    if (on) closeTapeLeases();
    updateBits([on](uint8_t b) { return static_cast<uint8_t>(on ? b | kPunching : b & ~kPunching); });
}

void AudioEngine::setLayeringAndPunching(bool layeringOn, bool punchingOn) {
    checkWriterThread();
    if (layeringOn || punchingOn) closeTapeLeases();
    updateBits([=](uint8_t b) {
        b &= static_cast<uint8_t>(~(kLayering | kPunching | kArmRequested | kRecordArmed));
        if (layeringOn) b |= kLayering;
        if (punchingOn) b |= kPunching;
        return b;
    });
}

void AudioEngine::requestArm(bool target) {
    checkWriterThread();
    closeTapeLeases();  // the render may switch recording on at the seam
    updateBits([target](uint8_t b) {
        b = static_cast<uint8_t>(target ? b | kArmTarget : b & ~kArmTarget);
        return static_cast<uint8_t>(b | kArmRequested | kRecordArmed);
    });
}

void AudioEngine::cancelArm() {
    checkWriterThread();
    updateBits([](uint8_t b) { return static_cast<uint8_t>(b & ~(kArmRequested | kRecordArmed)); });
}

// At a seam: the armed toggle lands only if it is still requested when the seam is reached.
void AudioEngine::applyArmAtSeam() {
    updateBits([](uint8_t b) {
        if (!(b & kArmRequested)) return b;
        b &= static_cast<uint8_t>(~(kArmRequested | kRecordArmed | kLayering));
        return static_cast<uint8_t>((b & kArmTarget) ? b | kLayering : b);
    });
}

}  // namespace tavrel
