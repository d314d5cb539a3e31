// [SECTION] JackMIDIClient: the MIDI half of the process's JACK client
// [SECTION] Choosing the MIDI system (JACK, else the ALSA sequencer)
//
// On JACK the client has a single port, named after the virtual destination, that every source
// is also connected to: JACK has no private ports, and a second port would hear every note
// twice from a source connected to both. Events are read in the JACK client's process
// callback, before the audio of the same period is rendered.
//
// One thread of our own (no JACK client) turns the server's callbacks into work that may call
// JACK: a port that came or went becomes a setup-change notification; a server that went away
// drops our share of its client (the last user closes it) and, until a server answers again,
// tries to attach to a new one a few times a second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/jack/JackClient.h"
#include "platform/midi/MIDIBackends.h"
#include "platform/midi/UMP.h"

namespace tavrel::midi {

namespace {

// How often a client whose server went away looks for a new one.
constexpr auto kReattachInterval = std::chrono::milliseconds(250);

// ---- [SECTION] JackMIDIClient ----

class JackMIDIClient final : public MIDIClient, private jack::MIDISide {
public:
    JackMIDIClient(std::shared_ptr<jack::JackLink> ownLink, jack::JackLink& link, MIDINotifyBlock notify)
        : ownLink_(std::move(ownLink)), link_(link), notify_(std::move(notify)) {}
    ~JackMIDIClient() override;

    bool open(std::string* error);

    OSStatus createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override;
    OSStatus createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override;
    void disposeDestination() override;
    void disposeInputPort() override;
    size_t numberOfSources() override;
    OSStatus connectSource(size_t sourceIndex) override;

private:
    void midiMessage(const uint8_t* bytes, size_t size) override;
    void portsChanged() override;
    void serverGone() override;

    bool attachLocked(const std::string& port, const MIDIReceiveBlock& receive);
    void detachLocked();
    void runEvents();

    const std::shared_ptr<jack::JackLink> ownLink_;  // when not sharing the session's
    jack::JackLink& link_;
    const MIDINotifyBlock notify_;

    std::mutex mutex_;  // every use of the fields below and of client_ holds it
    std::shared_ptr<jack::JackClient> client_;
    std::string inputPortName_;
    std::string destinationName_;
    MIDIReceiveBlock inputReceive_;
    MIDIReceiveBlock destinationReceive_;
    std::string attachedName_;  // the port's short name while registered
    // What the process thread calls; changed only while the port is detached.
    MIDIReceiveBlock attachedReceive_;
    UMPWriter writer_;  // process thread only

    // The event thread and what wakes it (set by JACK's threads, guarded by eventMutex_).
    std::mutex eventMutex_;
    std::condition_variable eventWake_;
    bool portsChanged_ = false;
    bool serverGone_ = false;
    bool stopping_ = false;
    std::thread events_;
};

// On the session's link only a client already open is joined: opening one waits on the server,
// and this may be the main thread (the engine joins the server on its own queue first). A link
// of our own opens its client here.
bool JackMIDIClient::open(std::string* error) {
    std::shared_ptr<jack::JackClient> client = ownLink_ ? link_.acquire(error) : link_.current();
    if (!client) {
        if (error && !ownLink_) *error = "no client of the JACK server is open";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        client_ = std::move(client);
    }
    events_ = std::thread([this] { runEvents(); });
    return true;
}

JackMIDIClient::~JackMIDIClient() {
    {
        std::lock_guard lock(eventMutex_);
        stopping_ = true;
    }
    eventWake_.notify_all();
    if (events_.joinable()) events_.join();
    std::shared_ptr<jack::JackClient> last;
    {
        std::lock_guard lock(mutex_);
        detachLocked();
        last = std::move(client_);
    }
    // Closed (when ours was the last share) outside our locks: closing joins JACK's threads,
    // whose callbacks take them.
    last.reset();
}

// The port, registered on the current client under `port`, calling `receive`.
bool JackMIDIClient::attachLocked(const std::string& port, const MIDIReceiveBlock& receive) {
    if (!client_) return false;
    if (attachedName_ == port) return true;
    detachLocked();
    attachedReceive_ = receive;
    if (!client_->attachMIDI(port, this, nullptr)) {
        attachedReceive_ = nullptr;
        return false;
    }
    attachedName_ = port;
    return true;
}

void JackMIDIClient::detachLocked() {
    if (attachedName_.empty()) return;
    if (client_) client_->detachMIDI();  // the process thread has left midiMessage when it returns
    attachedName_.clear();
    attachedReceive_ = nullptr;
}

// On JACK the single port takes the destination's name once there is one, else the input
// port's; its events go to the destination's block when it exists.
OSStatus JackMIDIClient::createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) {
    std::lock_guard lock(mutex_);
    inputPortName_ = name;
    inputReceive_ = std::move(receive);
    return noErr;
}

OSStatus JackMIDIClient::createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) {
    std::lock_guard lock(mutex_);
    destinationName_ = name;
    destinationReceive_ = std::move(receive);
    if (!client_) return noErr;  // made when a server answers again
    detachLocked();
    return attachLocked(destinationName_, destinationReceive_) ? noErr : kMIDIUnavailable;
}

void JackMIDIClient::disposeDestination() {
    std::lock_guard lock(mutex_);
    // The port is also the input port: it goes with disposeInputPort.
    destinationName_.clear();
    destinationReceive_ = nullptr;
}

void JackMIDIClient::disposeInputPort() {
    std::lock_guard lock(mutex_);
    inputPortName_.clear();
    inputReceive_ = nullptr;
    detachLocked();
}

size_t JackMIDIClient::numberOfSources() {
    std::lock_guard lock(mutex_);
    return client_ ? client_->midiSources().size() : 0;
}

OSStatus JackMIDIClient::connectSource(size_t sourceIndex) {
    std::lock_guard lock(mutex_);
    if (inputPortName_.empty() || !client_) return kMIDIUnavailable;
    const bool toDestination = !destinationName_.empty();
    if (!attachLocked(toDestination ? destinationName_ : inputPortName_,
                      toDestination ? destinationReceive_ : inputReceive_))
        return kMIDIUnavailable;
    const std::vector<std::string> sources = client_->midiSources();
    if (sourceIndex >= sources.size()) return kMIDIUnavailable;
    return client_->connectMIDISource(sources[sourceIndex]) ? noErr : kMIDIUnavailable;
}

// JACK's process thread. No allocation, locks or logging here; the receive block is the
// caller's.
void JackMIDIClient::midiMessage(const uint8_t* bytes, size_t size) {
    writer_.convert(bytes, size, [this](const MIDIEventList& list) {
        if (attachedReceive_) attachedReceive_(list);
    });
}

void JackMIDIClient::portsChanged() {
    {
        std::lock_guard lock(eventMutex_);
        portsChanged_ = true;
    }
    eventWake_.notify_all();
}

void JackMIDIClient::serverGone() {
    {
        std::lock_guard lock(eventMutex_);
        serverGone_ = true;
    }
    eventWake_.notify_all();
}

// The event thread: see the top of the file.
void JackMIDIClient::runEvents() {
    std::unique_lock wait(eventMutex_);
    bool detached = false;  // our share of a dead server's client is gone; looking for a new one
    for (;;) {
        if (detached)
            eventWake_.wait_for(wait, kReattachInterval, [this] { return stopping_; });
        else
            eventWake_.wait(wait, [this] { return stopping_ || portsChanged_ || serverGone_; });
        if (stopping_) return;
        const bool gone = serverGone_;
        bool changed = portsChanged_;
        serverGone_ = portsChanged_ = false;
        wait.unlock();
        if (gone && !detached) {
            std::shared_ptr<jack::JackClient> dead;
            {
                std::lock_guard lock(mutex_);
                detachLocked();  // no JACK call on a dead client: only our own state
                dead = std::move(client_);
            }
            dead.reset();  // closes it when ours was the last share
            detached = true;
        }
        if (detached) {
            if (std::shared_ptr<jack::JackClient> fresh = link_.acquire(nullptr)) {
                std::lock_guard lock(mutex_);
                client_ = std::move(fresh);
                if (!destinationName_.empty()) attachLocked(destinationName_, destinationReceive_);
                detached = false;
                changed = true;
            }
        }
        if (changed && notify_) {
            MIDINotification note;
            note.messageID = MIDINotificationMessageID::setupChanged;
            notify_(note);
        }
        wait.lock();
    }
}

}  // namespace

// ---- [SECTION] Choosing the MIDI system ----

std::unique_ptr<MIDIClient> createMIDIClient(jack::JackLink& link, const std::string& name, MIDINotifyBlock notify,
                                             std::string* error) {
    auto client = std::make_unique<JackMIDIClient>(nullptr, link, notify);
    if (client->open(nullptr)) return client;
    return openAlsaMIDIClient(name, std::move(notify), error);
}

std::unique_ptr<MIDIClient> createMIDIClient(const std::string& name, MIDINotifyBlock notify, std::string* error) {
    auto own = std::make_shared<jack::JackLink>(name);
    auto client = std::make_unique<JackMIDIClient>(own, *own, notify);
    if (client->open(nullptr)) return client;
    return openAlsaMIDIClient(name, std::move(notify), error);
}

}  // namespace tavrel::midi
