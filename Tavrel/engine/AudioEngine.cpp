#include "Tavrel/engine/AudioEngine.h"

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
                 .audioRuns = [this] { return hasRemoteIO(); },
             }),
      InputSettings(static_cast<OneWriter&>(*this), platform),
      // The effect chain, the instrument and the MIDI input are built after it: it reaches them
      // only once audio starts.
      DeviceSession({
          .settings = *this,
          .gate = *this,
          .readout = *this,
          .tape = *this,
          .effectChain = inputFX_,
          .instrument = instrument_,
          .midiInput = midiIn_,
          .platform = platform,
          .render = &AudioEngine::renderCallback,
          .renderContext = this,
          .maxFrames = maxFrames,
      }),
      SessionEvents({
          .session = *this,
          .gate = *this,
          .controls = *this,
          .readout = *this,
          .platform = platform,
      }),
      maxMinutes(maxMinutesArg),
      inputFX_(
          maxFrames, [&queue = platform.mainQueue](std::function<void()> block) { queue.post(std::move(block)); },
          platform.components, passes_),
      instrument_(std::make_shared<InstrumentHost>(maxFrames, platform.components, passes_)),
      midiIn_(std::make_unique<MIDIInput>(*instrument_, sessionMIDIClients(platform.session))),
      pass_(maxFrames, {
                           .gate = *this,
                           .controls = *this,
                           .requests = *this,
                           .readout = *this,
                           .tape = loop_,
                           .effectChain = inputFX_,
                           .instrument = *instrument_,
                       }) {
    installSessionObservers();
}

AudioEngine::~AudioEngine() {
    endLoads();    // no save reads the tape and no load copies onto it from here
    endEvents();   // no notification of the session lands from here
    endSession();  // no render pass runs and no delayed block lands from here
    // Then whatever the grow queue still holds, then MIDI input, then the members: the tape
    // last of all.
    growQueue_.sync([] {});
    midiIn_.reset();
}

audio::OSStatus AudioEngine::renderCallback(void* context, const float* const* in, int inputChannels, float* const* out,
                                            uint32_t frameCount) {
    if (!out) return audio::noErr;
    return static_cast<AudioEngine*>(context)->render(in, inputChannels, out[0], out[1], frameCount);
}

}  // namespace tavrel
