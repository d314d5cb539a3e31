// Reactions to the audio session: interruptions, a media-services reset (the server or the
// stream died), a route change that lost the input device, and the app becoming active again
// (with a watchdog that rebuilds a render path that stalled). Main thread.
#include <cstdio>

#include "Tavrel/engine/SessionEvents.h"

#include "Tavrel/engine/DeviceSession.h"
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

SessionEvents::SessionEvents(Parts parts)
    : session_(parts.session),
      gate_(parts.gate),
      controls_(parts.controls),
      readout_(parts.readout),
      platform_(parts.platform) {}

void SessionEvents::endEvents() {
    liveness_.end();  // delayed blocks and notifications leave the session alone from here
    sessionObservers_.clear();
}

void SessionEvents::installSessionObservers() {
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

void SessionEvents::setRecordingInterruptedHandler(std::function<void()> handler) {
    recordingInterrupted_ = std::move(handler);
}

void SessionEvents::handleInterruption(std::optional<int64_t> type) {
    if (!type) return;
    if (*type == audio::kInterruptionBegan) {
        // Still wanted if it was running, or if it was already waiting to come back (a failed
        // start whose retries ran out): otherwise nothing would ever restart it.
        session_.needsResume_ = session_.unit_ != nullptr || session_.joining_ || session_.needsResume_;
        if (controls_.layering()) {
            controls_.setLayering(false);
            platform_.mainQueue.post(liveness_.token().wrap([this] {
                if (recordingInterrupted_) recordingInterrupted_();
            }));
        }
        session_.stop();
    } else if (*type == audio::kInterruptionEnded) {
        if (!session_.needsResume_) return;
        platform_.mainQueue.postAfter(kInterruptionResumeDelay, liveness_.token().wrap([this] {
            if (session_.needsResume_ && !session_.unit_) {
                session_.startRetries_ = 0;
                session_.start();
            }
        }));
    }
}

void SessionEvents::handleMediaServicesReset() {
    const bool wasRunning = session_.unit_ != nullptr || gate_.alive_.load(std::memory_order_relaxed);
    log::linef("Engine", "audio server reset — %s", wasRunning ? "restarting" : "waiting to resume");
    if (session_.unit_ && session_.unit_->stream() && session_.unit_->stream()->api != "null")
        session_.lostRealDevice_ = true;
    if (session_.unit_ && session_.unit_->stream() && session_.unit_->stream()->api == "jack") {
        session_.serverWatch_.serverLost();
    }
    gate_.alive_.store(false, std::memory_order_release);
    platform_.session.sayDeviceAgain();  // the device that plays next is said, even the same one
    session_.cancelGrowTimer();
    session_.disposeUnit(false);  // the server that owned the stream is gone: dispose without stopping
    session_.startRetries_ = 0;
    session_.needsResume_ = true;  // until a start succeeds; the face shows why there is no sound
    if (wasRunning) session_.start();
}

void SessionEvents::handleRouteChange(std::optional<int64_t> reason) {
    if (!session_.unit_ || reason != audio::kRouteChangeOldDeviceUnavailable) return;
    session_.stop();
    session_.start();
}

void SessionEvents::handleDidBecomeActive() {
    if (session_.unit_) {
        const uint64_t remembered = readout_.renderPasses_.load(std::memory_order_relaxed);
        platform_.mainQueue.postAfter(kStallWindow,
                                      liveness_.token().wrap([this, remembered] { checkRenderStall(remembered); }));
    } else if (session_.needsResume_) {
        session_.startRetries_ = 0;
        session_.start();
    }
}

void SessionEvents::checkRenderStall(uint64_t remembered) {
    if (!session_.unit_ || readout_.renderPasses_.load(std::memory_order_relaxed) != remembered) return;
    log::line("Engine", "render stalled after foreground — rebuilding");
    session_.stop();
    session_.start();
}

}  // namespace tavrel
