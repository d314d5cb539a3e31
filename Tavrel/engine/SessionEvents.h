#pragma once
// Reactions to the audio session's events: an interruption, a media-services reset (the server
// or the stream died), a route change that lost the input device, and the app becoming active
// again (with a check that rebuilds a render path that stalled). Main thread (SessionEvents.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dispatch/Liveness.h"
#include "platform/notify/ObserverToken.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

class DeviceSession;
class LoopControls;
class LoopReadout;
class RenderGate;

class SessionEvents {
public:
    // main thread: `handler` runs on the main queue after an interruption ended a recording
    // (none: nothing runs). The face installs it.
    void setRecordingInterruptedHandler(std::function<void()> handler);

    // main thread: the session's notifications land here (also callable directly).
    void handleInterruption(std::optional<int64_t> type);
    void handleMediaServicesReset();
    void handleRouteChange(std::optional<int64_t> reason);
    void handleDidBecomeActive();

protected:
    // What the events stop, start and read.
    struct Parts {
        DeviceSession& session;
        RenderGate& gate;
        LoopControls& controls;
        LoopReadout& readout;
        const PlatformServices& platform;
    };
    explicit SessionEvents(Parts parts);
    SessionEvents(const SessionEvents&) = delete;
    SessionEvents& operator=(const SessionEvents&) = delete;

    // main thread, once the parts it reaches exist: the session's notifications land here from now on.
    void installSessionObservers();
    // main thread, before the parts it reaches go: no notification or delayed block lands.
    void endEvents();

private:
    // main thread: a pass still counted `remembered` a while after the app became active: rebuilt.
    void checkRenderStall(uint64_t remembered);

    DeviceSession& session_;
    RenderGate& gate_;
    LoopControls& controls_;
    LoopReadout& readout_;
    PlatformServices platform_;
    std::vector<notify::ObserverToken> sessionObservers_;
    std::function<void()> recordingInterrupted_;

    // Last: delayed blocks and observers check it before touching the session.
    dispatch::Liveness liveness_;
};

}  // namespace tavrel
