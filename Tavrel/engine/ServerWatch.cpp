// The look for a lost JACK server:
//   null device after a lost server → every kServerWatchInterval: open a client on audioQueue
//   → answered: stop, start (JACK first; should it vanish again meanwhile, the null device at once)
//   → no answer: look again shortly. Anything that leaves the null device ends the watch.
#include "Tavrel/engine/ServerWatch.h"

#include "Tavrel/engine/DeviceSession.h"
#include "Tavrel/engine/render/RenderGate.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/jack/JackClient.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace {

// How often the null device looks for the server it stands in for: an open that finds no server
// fails at its socket's connect and costs nothing, and a performer restarting JACK hears the
// loop again within a fraction of a second.
constexpr double kServerWatchInterval = 0.25;
// How long a join of the server waits for the last dead client's close (on the audio queue).
constexpr double kJoinSettleSeconds = 0.5;

}  // namespace

ServerWatch::ServerWatch(DeviceSession& session, RenderGate& gate, const PlatformServices& platform)
    : session_(session), gate_(gate), platform_(platform) {}

void ServerWatch::serverLost() {
    lostJackServer_ = true;
    serverGoneSaid_ = false;
}

bool ServerWatch::onNullAfterLoss() const {
    return lostJackServer_ && session_.output() == DeviceSession::Output::nullDevice;
}

bool ServerWatch::waitingForServer() const {
    const DeviceSession::Output now = session_.output();
    return lostJackServer_ && (now == DeviceSession::Output::nullDevice || now == DeviceSession::Output::retrying);
}

void ServerWatch::nullDeviceStarted() {
    if (!onNullAfterLoss()) return;
    if (!serverGoneSaid_)  // once per loss, however often Retry lands here again
        log::line("Engine", "the JACK server is gone — playing to no device until it returns");
    serverGoneSaid_ = true;
    watchForServer();
}

void ServerWatch::watchForServer() {
    if (serverWatchPending_) return;
    gate_.passes_->collect();
    serverWatchPending_ = true;
    platform_.mainQueue.postAfter(kServerWatchInterval, liveness_.token().wrap([this] { probeForServer(); }));
}

void ServerWatch::probeForServer() {
    if (!onNullAfterLoss()) {
        serverWatchPending_ = false;
        return;
    }
    // An output retired under a stalled plug-in holds the dead client: it goes once its pass
    // ended, and the dead client closes before a new one may open.
    gate_.passes_->collect();
    audio::AudioSession* session = &platform_.session;
    dispatch::MainQueue* main = &platform_.mainQueue;
    audioQueue_.async([session, main, token = liveness_.token(), this] {
        // The link keeps the client it opens for whoever asks next (the MIDI input may already
        // hold one): the stream then joins that same client. Held until the start has run.
        std::shared_ptr<jack::JackClient> client = session->joinServer(kJoinSettleSeconds);
        main->post(token.wrap([this, client] { serverProbed(client != nullptr); }));
    });
}

void ServerWatch::serverProbed(bool answered) {
    serverWatchPending_ = false;
    if (!onNullAfterLoss()) return;
    if (!answered) {
        watchForServer();
        return;
    }
    log::line("Engine", "the JACK server is back — rejoining it");
    session_.retryAudioDevice();
}

}  // namespace tavrel
