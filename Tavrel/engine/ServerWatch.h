#pragma once
// The watch for a JACK server that went away under a running engine: while the null device
// stands in for it, a client is opened four times a second and the session rejoins the server
// once one opens. It owns the queue every open of a JACK client runs on. Main thread, except the
// opens on the audio queue (ServerWatch.cpp).
#include <memory>

#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

class DeviceSession;
class RenderGate;

class ServerWatch {
public:
    // main thread: `session` is the one whose output stands in for the server and that rejoins it.
    ServerWatch(DeviceSession& session, RenderGate& gate, const PlatformServices& platform);
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // main thread: the JACK server went away under a running engine; cleared once a real device
    // runs again (serverRejoined).
    bool lostServer() const { return lostJackServer_; }
    void serverLost();
    void serverRejoined() { lostJackServer_ = false; }
    // main thread: the lost server's output is the null device now.
    bool onNullAfterLoss() const;
    // main thread: without sound since the server went away: retrying, or on the null device.
    bool waitingForServer() const;
    // main thread: a start landed on the null device: says the loss once and looks for the server.
    void nullDeviceStarted();
    // Every open of a JACK client: a start's join of the server and the look for a lost one.
    // Off the main thread: opening a client waits on the server.
    dispatch::SerialQueue& audioQueue() { return audioQueue_; }
    // main thread: no look lands from here.
    void end() { liveness_.end(); }

private:
    // main thread: the look every kServerWatchInterval, its open on the audio queue, its answer.
    void watchForServer();
    void probeForServer();
    void serverProbed(bool answered);

    DeviceSession& session_;
    RenderGate& gate_;
    PlatformServices platform_;
    bool lostJackServer_ = false;
    bool serverGoneSaid_ = false;      // the console was told of the loss
    bool serverWatchPending_ = false;  // a look for the lost server is scheduled or under way

    dispatch::SerialQueue audioQueue_{"app.quorvane.tavrel.audio"};

    // Last: delayed looks check it before touching the watch.
    dispatch::Liveness liveness_;
};

}  // namespace tavrel
