#include "Tavrel/engine/AudioEngine.h"

#include <algorithm>

#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/OutputUnit.h"
#include "platform/dispatch/RepeatingTimer.h"

namespace tavrel {

AudioEngine::AudioEngine(double maxMinutesArg, const PlatformServices& platform)
    : LoopControls(*this, *this),
      LoopReadout(static_cast<const LoopControls&>(*this)),
      LoopRequests(static_cast<OneWriter&>(*this)),
      TapeIO(maxMinutesArg,
             {
                 .gate = *this,
                 .controls = *this,
                 .readout = *this,
                 .requests = *this,
                 .leases = *this,
                 .mainQueue = platform.mainQueue,
                 .audioRuns = [this] { return unit_ != nullptr; },
             }),
      maxMinutes(maxMinutesArg),
      inputFX_(
          maxFrames, [&queue = platform.mainQueue](std::function<void()> block) { queue.post(std::move(block)); },
          platform.components, passes_),
      instrument_(std::make_shared<InstrumentHost>(maxFrames, platform.components, passes_)),
      midiIn_(std::make_unique<MIDIInput>(*instrument_, sessionMIDIClients(platform.session))),
      pass_(maxFrames,
            {
                .gate = *this,
                .controls = *this,
                .requests = *this,
                .readout = *this,
                .tape = loop_,
                .effectChain = inputFX_,
                .instrument = *instrument_,
            }),
      platform_(platform) {
    installSessionObservers();
}

AudioEngine::~AudioEngine() {
    liveness_.end();  // delayed blocks and the grow timer leave the engine alone from here
    endLoads();       // no save reads the tape and no load copies onto it from here
    sessionObservers_.clear();
    // Release order: the stream first (no render pass after), then the timer and whatever the
    // grow queue still holds, then MIDI input, then the members: the tape last of all.
    alive_.store(false, std::memory_order_release);
    disposeUnit(true);
    cancelGrowTimer();
    growQueue_.sync([] {});
    midiIn_.reset();
}

void AudioEngine::setPreferredInputUID(std::optional<std::string> uid) {
    checkWriterThread();
    preferredInputUID_ = std::move(uid);
}

void AudioEngine::setPreferredBufferFrames(int frames) {
    checkWriterThread();
    preferredBufferFrames_ = std::max(frames, minBufferFrames);
}

audio::OSStatus AudioEngine::renderCallback(void* context, const float* const* in, int inputChannels, float* const* out,
                                            uint32_t frameCount) {
    if (!out) return audio::noErr;
    return static_cast<AudioEngine*>(context)->render(in, inputChannels, out[0], out[1], frameCount);
}

}  // namespace tavrel
