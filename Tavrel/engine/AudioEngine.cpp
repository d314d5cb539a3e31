#include "Tavrel/engine/AudioEngine.h"

#include <algorithm>
#include <cstring>

namespace tavrel {

AudioEngine::AudioEngine(double maxMinutesArg, const PlatformServices& platform)
    : maxMinutes(maxMinutesArg),
      loop(4, 10.0, maxMinutesArg, 48000.0),
      inputFX(
          maxFrames, [&queue = platform.mainQueue](std::function<void()> block) { queue.post(std::move(block)); },
          platform.components, passes_),
      instrument(std::make_shared<InstrumentHost>(maxFrames, platform.components, passes_)),
      midiIn(std::make_unique<MIDIInput>(*instrument, sessionMIDIClients(platform.session))),
      platform_(platform),
      inL_(new float[maxFrames]()),
      inR_(new float[maxFrames]()) {
    inputList_.numberBuffers = 2;
    inputList_.buffers = inputBuffers_;
    installSessionObservers();
}

AudioEngine::~AudioEngine() {
    liveness_.end();  // delayed blocks and the grow timer leave the engine alone from here
    sessionObservers_.clear();
    // Release order: the stream first (no render pass after), then the timer and whatever the
    // grow queue still holds, then MIDI input, then the members: the tape last of all.
    alive.store(false, std::memory_order_release);
    disposeUnit(true);
    cancelGrowTimer();
    growQueue.sync([] {});
    midiIn.reset();
}

int64_t AudioEngine::firstTakeMinimum() const {
    return static_cast<int64_t>(sampleRate.load(std::memory_order_relaxed) * 0.1);
}

template <typename F>
void AudioEngine::updateBits(F change) {
    uint8_t old = recordBits_.load(std::memory_order_relaxed);
    while (!recordBits_.compare_exchange_weak(old, change(old), std::memory_order_relaxed)) {}
}

void AudioEngine::setLayering(bool on) {
    updateBits([on](uint8_t b) {
        b &= static_cast<uint8_t>(~(kLayering | kArmRequested | kRecordArmed));
        return static_cast<uint8_t>(on ? b | kLayering : b);
    });
}

void AudioEngine::setPunching(bool on) {
    updateBits([on](uint8_t b) { return static_cast<uint8_t>(on ? b | kPunching : b & ~kPunching); });
}

void AudioEngine::setLayeringAndPunching(bool layeringOn, bool punchingOn) {
    updateBits([=](uint8_t b) {
        b &= static_cast<uint8_t>(~(kLayering | kPunching | kArmRequested | kRecordArmed));
        if (layeringOn) b |= kLayering;
        if (punchingOn) b |= kPunching;
        return b;
    });
}

void AudioEngine::requestArm(bool target) {
    updateBits([target](uint8_t b) {
        b = static_cast<uint8_t>(target ? b | kArmTarget : b & ~kArmTarget);
        return static_cast<uint8_t>(b | kArmRequested | kRecordArmed);
    });
}

void AudioEngine::cancelArm() {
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
