// Reactions to the audio session: interruptions, a media-services reset (the server or the
// stream died), a route change that lost the input device, and the app becoming active again
// (with a watchdog that rebuilds a render path that stalled). Main thread.
#include <cstdio>

#include "Tavrel/engine/DeviceSession.h"

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/TapeIO.h"
#include "Tavrel/engine/render/LoopControls.h"
#include "Tavrel/engine/render/LoopReadout.h"
#include "Tavrel/engine/render/RenderGate.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OutputUnit.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"

namespace tavrel {

namespace {

constexpr double kInterruptionResumeDelay = 0.15;
constexpr double kStallWindow = 0.3;

std::optional<int64_t> intValue(const notify::Notification& n, const char* key) {
    auto it = n.userInfo.find(key);
    if (it == n.userInfo.end()) return std::nullopt;
    if (const int64_t* v = std::get_if<int64_t>(&it->second)) return *v;
    return std::nullopt;
}

}  // namespace

void DeviceSession::installSessionObservers() {
    audio::AudioSession& session = platform_.session;
    notify::NotificationCenter& center = session.center();
    const dispatch::WeakToken token = liveness_.token();
    auto guarded = [token](auto handler) {
        return [token, handler](const notify::Notification& n) {
            if (auto guard = token.lock()) handler(n);
        };
    };
    sessionObservers_.push_back(
        center.addObserver(audio::kInterruptionNotification, &session, guarded([this](const notify::Notification& n) {
                               handleInterruption(intValue(n, audio::kInterruptionTypeKey));
                           })));
    sessionObservers_.push_back(
        center.addObserver(audio::kMediaServicesResetNotification, &session,
                           guarded([this](const notify::Notification&) { handleMediaServicesReset(); })));
    sessionObservers_.push_back(
        center.addObserver(audio::kRouteChangeNotification, &session, guarded([this](const notify::Notification& n) {
                               handleRouteChange(intValue(n, audio::kRouteChangeReasonKey));
                           })));
    sessionObservers_.push_back(
        center.addObserver(audio::kDidBecomeActiveNotification, nullptr,
                           guarded([this](const notify::Notification&) { handleDidBecomeActive(); })));
}

void DeviceSession::setRecordingInterruptedHandler(std::function<void()> handler) {
    recordingInterrupted_ = std::move(handler);
}

void DeviceSession::handleInterruption(std::optional<int64_t> type) {
    if (!type) return;
    if (*type == audio::kInterruptionBegan) {
        // Still wanted if it was running, or if it was already waiting to come back (a failed
        // start whose retries ran out): otherwise nothing would ever restart it.
        needsResume_ = unit_ != nullptr || joining_ || needsResume_;
        if (controls_.layering()) {
            controls_.setLayering(false);
            platform_.mainQueue.post(liveness_.token().wrap([this] {
                if (recordingInterrupted_) recordingInterrupted_();
            }));
        }
        stop();
    } else if (*type == audio::kInterruptionEnded) {
        if (!needsResume_) return;
        platform_.mainQueue.postAfter(kInterruptionResumeDelay, liveness_.token().wrap([this] {
            if (needsResume_ && !unit_) {
                startRetries_ = 0;
                start();
            }
        }));
    }
}

void DeviceSession::handleMediaServicesReset() {
    const bool wasRunning = unit_ != nullptr || gate_.alive_.load(std::memory_order_relaxed);
    log::linef("Engine", "audio server reset — %s", wasRunning ? "restarting" : "waiting to resume");
    if (unit_ && unit_->stream() && unit_->stream()->api != "null") lostRealDevice_ = true;
    if (unit_ && unit_->stream() && unit_->stream()->api == "jack") {
        lostJackServer_ = true;
        serverGoneSaid_ = false;
    }
    gate_.alive_.store(false, std::memory_order_release);
    platform_.session.sayDeviceAgain();  // the device that plays next is said, even the same one
    cancelGrowTimer();
    disposeUnit(false);  // the server that owned the stream is gone: dispose without stopping
    startRetries_ = 0;
    needsResume_ = true;  // until a start succeeds; the face shows why there is no sound
    if (wasRunning) start();
}

void DeviceSession::handleRouteChange(std::optional<int64_t> reason) {
    if (!unit_ || reason != audio::kRouteChangeOldDeviceUnavailable) return;
    stop();
    start();
}

void DeviceSession::handleDidBecomeActive() {
    if (unit_) {
        const uint64_t remembered = readout_.renderPasses_.load(std::memory_order_relaxed);
        platform_.mainQueue.postAfter(kStallWindow,
                                      liveness_.token().wrap([this, remembered] { checkRenderStall(remembered); }));
    } else if (needsResume_) {
        startRetries_ = 0;
        start();
    }
}

void DeviceSession::checkRenderStall(uint64_t remembered) {
    if (!unit_ || readout_.renderPasses_.load(std::memory_order_relaxed) != remembered) return;
    log::line("Engine", "render stalled after foreground — rebuilding");
    stop();
    start();
}

}  // namespace tavrel
