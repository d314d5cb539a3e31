// Start-up and shutdown: the audio session, the output unit carrying the render pass, the
// timer that grows the tape ahead of the playhead and bounded retries of a failed start.
// Everything here runs on the main thread except the tape growth, which runs on growQueue, and
// every open of a JACK client (a start's join of the server, the look for a lost one), which
// runs on the server watch's audio queue: the main thread never waits on the server.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Tavrel/engine/DeviceSession.h"

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "Tavrel/engine/TapeIO.h"
#include "Tavrel/engine/render/LoopReadout.h"
#include "Tavrel/engine/render/RenderGate.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OutputUnit.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/jack/JackClient.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace {

constexpr double kGrowInterval = 0.2;
constexpr int64_t kGrowAhead = 3;
constexpr int kMaxRetries = 5;
constexpr double kRetryStep = 0.3;
// How often a start held back by a pass stalled in a plug-in looks whether it has ended.
constexpr double kStallLookInterval = 0.25;
// How long a join of the server waits for the last dead client's close (on the audio queue).
constexpr double kJoinSettleSeconds = 0.5;

// "uid|source": the port's uid is the part before the first "|"; empty parts do not count.
std::optional<std::string> preferredPort(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    const size_t bar = id->find('|');
    std::string port = id->substr(0, bar);
    if (port.empty() && bar != std::string::npos) port = id->substr(bar + 1);
    if (port.empty()) return std::nullopt;
    return port;
}

}  // namespace

DeviceSession::DeviceSession(Parts parts)
    : settings_(parts.settings),
      gate_(parts.gate),
      readout_(parts.readout),
      tape_(parts.tape),
      effectChain_(parts.effectChain),
      instrumentHost_(parts.instrument),
      midiInput_(parts.midiInput),
      render_(parts.render),
      renderContext_(parts.renderContext),
      maxFrames_(parts.maxFrames),
      platform_(parts.platform),
      serverWatch_(*this, parts.gate, parts.platform) {}

DeviceSession::~DeviceSession() = default;

void DeviceSession::endSession() {
    liveness_.end();  // delayed blocks and the grow timer leave the session alone from here
    serverWatch_.end();
    // The stream first (no render pass after), then the timer.
    gate_.alive_.store(false, std::memory_order_release);
    disposeUnit(true);
    cancelGrowTimer();
}

// Every open of a device runs on the audio queue whenever a server may answer (only a test's
// manual device opens at once): first a join of the JACK server when no live client is open,
// then, back on the main queue, the session and the tape (startJoined), then the device's open
// on the audio queue again, and its start on the main queue (finishStart). Until then `joining_`
// holds: the engine is starting, and a stop makes what lands later stale.
void DeviceSession::start() {
    // 1. Running or starting already.
    if (unit_ || joining_) return;
    tape_.closeTapeLeases();  // from the start on, a pass may come and resume a record envelope's fade
    if (platform_.session.usesManualDevice()) {
        startJoined();
        return;
    }
    joining_ = true;
    audio::AudioSession* session = &platform_.session;
    dispatch::MainQueue* main = &platform_.mainQueue;
    const uint64_t join = ++joins_;
    serverWatch_.audioQueue().async([session, main, join, token = liveness_.token(), this] {
        // Held until the stream holds it.
        std::shared_ptr<jack::JackClient> client =
            session->needsServerJoin() ? session->joinServer(kJoinSettleSeconds) : nullptr;
        main->post(token.wrap([this, join, client] {
            if (joining_ && join == joins_) startJoined(client);
        }));
    });
}

void DeviceSession::startJoined(std::shared_ptr<void> joined) {
    // A pass still inside a stalled plug-in through a retired output: passes never overlap, so no
    // new output starts (not even the null device) until that pass has ended.
    gate_.passes_->collect();
    if (!stalledUnit_.expired()) {
        joining_ = false;
        needsResume_ = true;
        waitOutStall();
        startHasLanded();
        return;
    }
    tape_.closeTapeLeases();  // a pass may resume a record envelope's fade
    // 2. MIDI input (does nothing after its first success).
    if (midiInput_) midiInput_->start();
    // 3. Session.
    configureSession();
    // 4. A loop longer than the tape (a stored length from a bigger tape) is cut to it.
    // No pass runs yet, so the main thread may publish.
    if (LoopReadout::Published p = readout_.published(); p.loopFrames > tape_.loop_.capacity()) {
        p.loopFrames = tape_.loop_.capacity();
        readout_.publish(p);
    }
    // 5. The chunks around the playhead exist before the first pass can run.
    tape_.growQueue_.sync(
        [this] { tape_.loop_.ensure(readout_.playhead_.load(std::memory_order_relaxed), kGrowAhead); });
    // 6. Grow timer.
    startGrowTimer();
    // 7. Output unit, opened where opening may wait on a server: the audio queue.
    std::unique_ptr<audio::OutputUnit> unit = makeRemoteIO();
    if (!joining_) {
        const audio::OSStatus status = unit->initialize();
        finishStart(std::move(unit), status);
        return;
    }
    const uint64_t join = joins_;
    auto box = std::make_shared<std::unique_ptr<audio::OutputUnit>>(std::move(unit));
    dispatch::MainQueue* main = &platform_.mainQueue;
    // The joined client stays held until the stream holds it.
    serverWatch_.audioQueue().async([box, main, join, joined = std::move(joined), token = liveness_.token(), this] {
        const audio::OSStatus status = (*box)->initialize();
        main->post(token.wrap([this, box, join, status] {
            if (!joining_ || join != joins_) {
                serverWatch_.audioQueue().async([box] { box->reset(); });  // stopped meanwhile: closed where it opened
                return;
            }
            joining_ = false;
            finishStart(std::move(*box), status);
        }));
    });
}

void DeviceSession::whenStartLanded(std::function<void()> block) {
    if (!joining_) {
        block();
        return;
    }
    startLanded_.push_back(std::move(block));
}

void DeviceSession::startHasLanded() {
    std::vector<std::function<void()>> blocks = std::move(startLanded_);
    startLanded_.clear();
    for (const auto& block : blocks) block();
}

void DeviceSession::finishStart(std::unique_ptr<audio::OutputUnit> unit, audio::OSStatus status) {
    struct Landed {
        DeviceSession* session;
        ~Landed() { session->startHasLanded(); }
    } landed{this};
    if (status != audio::noErr) {
        // Each server's own reason ("JACK: the JACK server … is not running; ALSA: …") says more than a status.
        log::line("Engine", "no audio device opened: " +
                                (unit->lastError().empty() ? std::to_string(status) : unit->lastError()));
        platform_.session.sayDeviceAgain();  // the next device that opens is said, even the last one
        unit.reset();
        scheduleRetry();  // 9.
        return;
    }
    unit_ = std::move(unit);
    gate_.unitAttached_.store(true, std::memory_order_release);
    // 8. Start it.
    const audio::OSStatus started = unit_->start();
    if (started == audio::noErr) {
        gate_.alive_.store(true, std::memory_order_release);
        needsResume_ = false;
        startRetries_ = 0;
        lostRealDevice_ = false;
        // On the null device after losing the JACK server, keep looking for it; on a real
        // device the loss is over.
        if (output() == Output::device) serverWatch_.serverRejoined();
        serverWatch_.nullDeviceStarted();
        return;
    }
    log::linef("Engine", "AudioOutputUnitStart failed: %d — retrying", static_cast<int>(started));
    platform_.session.sayDeviceAgain();
    cancelGrowTimer();
    disposeUnit(false);
    // 9.
    scheduleRetry();
}

void DeviceSession::configureSession() {
    audio::AudioSession& s = platform_.session;
    const bool denied = s.recordPermission() == audio::RecordPermission::denied;
    s.setPlaybackOnly(denied);
    s.setPreferredSampleRate(48000.0);
    s.setPreferredIOBufferDuration(settings_.preferredBufferFrames() / 48000.0);
    // Set before activation: on Linux activating probes the device the preferred input is on.
    std::optional<std::string> port = preferredPort(settings_.preferredInputUID());
    if (port) {
        const std::vector<audio::InputPort> inputs = s.availableInputs();
        if (std::none_of(inputs.begin(), inputs.end(), [&](const audio::InputPort& p) { return p.uid == *port; }))
            port.reset();  // not offered now: the system's choice stays
    }
    s.setPreferredInput(port);
    std::string error;
    if (!s.setActive(true, &error)) {
        log::line("Engine", "Audio session setup failed: " + error);
        return;
    }
    readout_.sampleRate_.store(s.sampleRate(), std::memory_order_relaxed);
    // What is recorded from now on is at this rate; a loop already on the tape keeps its own.
    if (readout_.loopFrames_.load(std::memory_order_relaxed) == 0 && !tape_.load_)
        tape_.tapeRate_.store(s.sampleRate(), std::memory_order_relaxed);
    else if (tape_.tapeRate_.load(std::memory_order_relaxed) != s.sampleRate())
        log::linef("Engine", "the loop is at %.0f Hz and the device runs at %.0f Hz: it plays off pitch until cleared",
                   tape_.tapeRate_.load(std::memory_order_relaxed), s.sampleRate());
    readout_.inputChannelCount_.store(denied ? 0 : std::max(s.inputChannelCount(), 1), std::memory_order_relaxed);
    // Plug-ins loaded from now on hear of the period the device runs at.
    const auto period = static_cast<uint32_t>(settings_.currentBufferFrames());
    effectChain_.setNominalFrames(period);
    instrumentHost_->setNominalFrames(period);
}

std::unique_ptr<audio::OutputUnit> DeviceSession::makeRemoteIO() {
    auto unit = std::make_unique<audio::OutputUnit>(platform_.session);
    unit->setInputEnabled(platform_.session.recordPermission() != audio::RecordPermission::denied);
    unit->setSampleRate(readout_.sampleRate_.load(std::memory_order_relaxed));
    unit->setMaximumFramesPerSlice(maxFrames_);
    unit->setBufferFrames(static_cast<uint32_t>(std::max(settings_.preferredBufferFrames(), 1)));
    unit->setRenderCallback(render_, renderContext_);
    unit->setNullDeviceAllowed(!lostRealDevice_ || startRetries_ >= kMaxRetries);
    return unit;
}

// Looks a few times a second whether the stalled pass has ended; then starts what was wanted.
void DeviceSession::waitOutStall() {
    if (stallWatchPending_) return;
    stallWatchPending_ = true;
    platform_.mainQueue.postAfter(kStallLookInterval, liveness_.token().wrap([this] {
        stallWatchPending_ = false;
        gate_.passes_->collect();
        if (!stalledUnit_.expired()) {
            waitOutStall();
            return;
        }
        if (needsResume_ && !unit_) {
            startRetries_ = 0;
            start();
        }
    }));
}

void DeviceSession::startGrowTimer() {
    cancelGrowTimer();
    growTimer_ = std::make_unique<dispatch::RepeatingTimer>(
        tape_.growQueue_, kGrowInterval, kGrowInterval, liveness_.token().wrap([this] {
            tape_.loop_.ensure(readout_.playhead_.load(std::memory_order_relaxed), kGrowAhead);
        }));
}

void DeviceSession::cancelGrowTimer() {
    if (!growTimer_) return;
    growTimer_->cancel();  // waits for a tick in progress
    growTimer_.reset();
}

// After this returns no render pass runs through the unit, whatever state its device is in.
// A pass stalled inside a plug-in is not waited for beyond the gate's bound: the unit is
// retired and closes once that pass has ended, and the console names the plug-in.
void DeviceSession::disposeUnit(bool stopFirst) {
    if (!unit_) return;
    gate_.unitAttached_.store(false, std::memory_order_release);
    if (!unit_->closeGate(audio::OutputUnit::kGateWaitSeconds)) {
        std::optional<std::string> held = effectChain_.nameInsideRender();
        if (!held) held = instrumentHost_->nameInsideRender();
        log::line("Engine", "the audio callback is held inside " +
                                (held ? "the plug-in \"" + *held + "\"" : std::string("the render pass")) +
                                " — the output closes once it returns");
        std::shared_ptr<audio::OutputUnit> stalled = std::move(unit_);
        stalledUnit_ = stalled;
        gate_.passes_->retire(std::move(stalled));
        return;
    }
    if (stopFirst) {
        unit_->stop();
        unit_->uninitialize();
    }
    unit_->dispose();
    unit_.reset();
}

void DeviceSession::stop() {
    joining_ = false;  // a join under way starts nothing
    startHasLanded();
    gate_.alive_.store(false, std::memory_order_release);  // a pass during the stop writes silence
    disposeUnit(true);
    cancelGrowTimer();
}

void DeviceSession::scheduleRetry() {
    needsResume_ = true;
    if (startRetries_ >= kMaxRetries) return;
    ++startRetries_;
    platform_.mainQueue.postAfter(kRetryStep * startRetries_, liveness_.token().wrap([this] {
        if (needsResume_ && !unit_) start();
    }));
}

DeviceSession::Output DeviceSession::output() const {
    if (!unit_) return needsResume_ || (joining_ && serverWatch_.lostServer()) ? Output::retrying : Output::stopped;
    const audio::Stream* stream = unit_->stream();
    return stream && stream->api == "null" ? Output::nullDevice : Output::device;
}

void DeviceSession::retryAudioDevice() {
    stop();
    // One attempt, falling back to the null device at once: the performer sees the answer now
    // rather than after the retry schedule. A server still missing stays watched for.
    startRetries_ = kMaxRetries;
    start();
}

}  // namespace tavrel
