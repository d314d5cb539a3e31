// [SECTION] Choosing the MIDI system (JACK, else the ALSA sequencer)
// [SECTION] RtMidiClient: ports, sources and the source watcher
//
// RtMidi gives one port per RtMidiIn, and on JACK one JACK client per RtMidiIn. On JACK the
// client therefore has a single port, named after the virtual destination, that every source
// is also connected to: JACK has no private ports, and a second port would hear every note
// twice from a source connected to both. The ALSA sequencer allows one connection per
// RtMidiIn, so each source gets a port "TavrelIn" of its own there.
// RtMidi reports no port changes, so a watcher thread polls the source list.
//
// RtMidi's JACK clients have no shutdown handler, and libjack crashes or blocks when a client
// whose server died is used again (even to unregister its port). On JACK a client of our own,
// without ports, listens for the server going away; from then on the RtMidi objects of that
// server are never called again, and the watcher builds the port anew once a server answers.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi/MIDIClient.h"
#include "platform/midi/UMP.h"

namespace tavrel::midi {

namespace {

// ---- [SECTION] Choosing the MIDI system ----

// How long after losing the server the watcher leaves JACK alone before it looks for a new one.
constexpr auto kReopenDelay = std::chrono::seconds(1);

void quiet(const char*) {}
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Whether a JACK server answers, without libjack's console chatter when none does.
bool jackServerRuns(const std::string& clientName) {
    auto* oldError = jack_error_callback;
    auto* oldInfo = jack_info_callback;
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* probe = jack_client_open((clientName + "-probe").c_str(), JackNoStartServer, &status);
    if (probe) jack_client_close(probe);
    jack_set_error_function(oldError);
    jack_set_info_function(oldInfo);
    return probe != nullptr;
}

// Whether the ALSA sequencer opens; its reason when not.
bool alsaSequencerOpens(std::string* reason) {
    snd_lib_error_set_handler(quietAlsa);
    snd_seq_t* seq = nullptr;
    const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0);
    if (rc >= 0) snd_seq_close(seq);
    snd_lib_error_set_handler(nullptr);
    if (rc < 0 && reason) *reason = snd_strerror(rc);
    return rc >= 0;
}

// ---- [SECTION] RtMidiClient ----

class RtMidiClient final : public MIDIClient {
public:
    RtMidiClient(RtMidi::Api api, std::string name, MIDINotifyBlock notify);
    ~RtMidiClient() override;

    OSStatus createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override;
    OSStatus createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override;
    void disposeDestination() override;
    void disposeInputPort() override;
    size_t numberOfSources() override;
    OSStatus connectSource(size_t sourceIndex) override;

    bool open(std::string* error);

private:
    // One RtMidiIn and what its callback hands events to.
    struct Port {
        std::unique_ptr<RtMidiIn> in;
        MIDIReceiveBlock receive;
        UMPWriter writer;  // used only on this port's receive thread
    };

    static void received(double, std::vector<unsigned char>* message, void* context);
    static void reportError(RtMidiError::Type, const std::string&, void*) {}
    std::unique_ptr<RtMidiIn> makeIn();
    void attach(Port& port, MIDIReceiveBlock receive);
    RtMidiIn& jackPortLocked(const MIDIReceiveBlock& receive);
    std::vector<std::string> sourceNamesLocked();
    void watchSources();
    bool isJack() const { return api_ == RtMidi::UNIX_JACK; }
    bool openSentinel();
    static void onServerGone(void* arg);
    void abandonServerLocked();
    bool reopenLocked();

    const RtMidi::Api api_;
    const std::string name_;
    const MIDINotifyBlock notify_;

    std::mutex mutex_;                   // RtMidi objects are not thread-safe: every use below holds it
    std::unique_ptr<RtMidiIn> lister_;   // lists sources (on JACK also the one port)
    std::unique_ptr<Port> jackPort_;     // JACK: the single port, owned with lister_'s RtMidiIn
    std::unique_ptr<Port> destination_;  // ALSA
    std::map<std::string, std::unique_ptr<Port>> sources_;  // ALSA: one per connected source
    std::string inputPortName_;
    std::string destinationName_;
    MIDIReceiveBlock inputReceive_;
    MIDIReceiveBlock destinationReceive_;

    jack_client_t* sentinel_ = nullptr;    // JACK: hears the server go away
    std::atomic<bool> serverGone_{false};  // set by the sentinel's JACK thread
    bool live_ = true;                     // false: the RtMidi objects' server is gone
    std::chrono::steady_clock::time_point reopenAfter_;

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;  // guarded by watchMutex_
    std::thread watcher_;
};

RtMidiClient::RtMidiClient(RtMidi::Api api, std::string name, MIDINotifyBlock notify)
    : api_(api), name_(std::move(name)), notify_(std::move(notify)) {}

std::unique_ptr<RtMidiIn> RtMidiClient::makeIn() {
    auto in = std::make_unique<RtMidiIn>(api_, name_);
    in->setErrorCallback(reportError, nullptr);
    return in;
}

bool RtMidiClient::open(std::string* error) {
    try {
        std::lock_guard lock(mutex_);
        lister_ = makeIn();
        lister_->getPortCount();  // connects to the server now rather than on first use
    } catch (const RtMidiError& e) {
        if (error) *error = e.getMessage();
        return false;
    }
    if (isJack() && !openSentinel()) {
        if (error) *error = "the JACK server went away";
        return false;
    }
    watcher_ = std::thread([this] { watchSources(); });
    return true;
}

bool RtMidiClient::openSentinel() {
    jack_status_t status{};
    sentinel_ = jack_client_open((name_ + "-watch").c_str(), JackNoStartServer, &status);
    if (!sentinel_) return false;
    jack_on_shutdown(sentinel_, &RtMidiClient::onServerGone, this);
    return true;
}

// The sentinel's JACK thread: no JACK calls here, only the flag and a wake-up.
void RtMidiClient::onServerGone(void* arg) {
    auto* self = static_cast<RtMidiClient*>(arg);
    self->serverGone_.store(true);
    self->watchWake_.notify_all();
}

// The RtMidi objects of the dead server are let go without being destroyed: their destructors
// unregister ports, which crashes on a dead client. A few small leaks per server restart.
void RtMidiClient::abandonServerLocked() {
    if (!live_) {
        serverGone_.store(false);
        return;
    }
    live_ = false;
    if (jackPort_) {
        jackPort_->in->cancelCallback();  // only RtMidi's own state: no JACK call
        (void)jackPort_->in.release();
        (void)jackPort_.release();  // its receive block may still be named by the dead client
    }
    (void)lister_.release();
    // Not closed either: other libraries close their own dead clients on threads of their own
    // right now (RtAudio does), and libjack does not take opens and closes from several
    // threads at once well.
    sentinel_ = nullptr;
    serverGone_.store(false);  // handled; from now on the watcher polls for a server
    reopenAfter_ = std::chrono::steady_clock::now() + kReopenDelay;
}

// A server answers again: a fresh client, the port again if it existed. False while none answers.
bool RtMidiClient::reopenLocked() {
    if (std::chrono::steady_clock::now() < reopenAfter_ || !jackServerRuns(name_)) return false;
    serverGone_.store(false);
    if (!openSentinel()) return false;
    try {
        lister_ = makeIn();
        lister_->getPortCount();
        if (!destinationName_.empty()) jackPortLocked(destinationReceive_).openVirtualPort(destinationName_);
    } catch (const RtMidiError&) {
        live_ = true;  // what was made belongs to a server that went away again
        abandonServerLocked();
        return false;
    }
    live_ = true;
    return true;
}

RtMidiClient::~RtMidiClient() {
    {
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(mutex_);
    if (serverGone_.load()) abandonServerLocked();
    if (sentinel_) jack_client_close(sentinel_);
    sentinel_ = nullptr;
    sources_.clear();  // each RtMidiIn joins its receive thread as it goes
    destination_.reset();
    jackPort_.reset();
    lister_.reset();
}

void RtMidiClient::received(double, std::vector<unsigned char>* message, void* context) {
    auto* port = static_cast<Port*>(context);
    if (!message || message->empty() || !port->receive) return;
    port->writer.convert(message->data(), message->size(), [port](const MIDIEventList& list) { port->receive(list); });
}

void RtMidiClient::attach(Port& port, MIDIReceiveBlock receive) {
    port.receive = std::move(receive);
    port.in->setCallback(received, &port);
}

// The one JACK port, made from the lister's RtMidiIn (and its JACK client) on first use.
RtMidiIn& RtMidiClient::jackPortLocked(const MIDIReceiveBlock& receive) {
    if (!jackPort_) {
        jackPort_ = std::make_unique<Port>();
        jackPort_->in = std::move(lister_);
        attach(*jackPort_, receive);
    }
    return *jackPort_->in;
}

// On JACK the single port takes the destination's name once there is one, else the input
// port's; its events go to the destination's block when it exists.
OSStatus RtMidiClient::createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) {
    std::lock_guard lock(mutex_);
    inputPortName_ = name;
    inputReceive_ = std::move(receive);
    return noErr;
}

OSStatus RtMidiClient::createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) {
    std::lock_guard lock(mutex_);
    destinationName_ = name;
    destinationReceive_ = std::move(receive);
    if (!live_) return noErr;  // made with the port when a server answers again
    try {
        if (isJack()) {
            jackPortLocked(destinationReceive_).openVirtualPort(name);
        } else {
            destination_ = std::make_unique<Port>();
            destination_->in = makeIn();
            attach(*destination_, destinationReceive_);
            destination_->in->openVirtualPort(name);
        }
    } catch (const RtMidiError&) {
        return kMIDIUnavailable;
    }
    return noErr;
}

void RtMidiClient::disposeDestination() {
    std::lock_guard lock(mutex_);
    destinationName_.clear();
    destinationReceive_ = nullptr;
    if (isJack()) {
        // The JACK port is also the input port: it goes with disposeInputPort.
        return;
    }
    destination_.reset();
}

void RtMidiClient::disposeInputPort() {
    std::lock_guard lock(mutex_);
    inputPortName_.clear();
    inputReceive_ = nullptr;
    sources_.clear();
    if (jackPort_ && live_) {
        jackPort_->in->closePort();
        jackPort_->in->cancelCallback();
        lister_ = std::move(jackPort_->in);
        jackPort_.reset();
    }
}

std::vector<std::string> RtMidiClient::sourceNamesLocked() {
    std::vector<std::string> names;
    if (!live_) return names;
    RtMidiIn* in = lister_ ? lister_.get() : (jackPort_ ? jackPort_->in.get() : nullptr);
    if (!in) return names;
    try {
        const unsigned count = in->getPortCount();
        for (unsigned i = 0; i < count; ++i) names.push_back(in->getPortName(i));
    } catch (const RtMidiError&) {}
    return names;
}

size_t RtMidiClient::numberOfSources() {
    std::lock_guard lock(mutex_);
    return sourceNamesLocked().size();
}

OSStatus RtMidiClient::connectSource(size_t sourceIndex) {
    std::lock_guard lock(mutex_);
    if (inputPortName_.empty() || !live_) return kMIDIUnavailable;
    try {
        if (isJack()) {
            jackPortLocked(inputReceive_);
            if (sourceIndex >= jackPort_->in->getPortCount()) return kMIDIUnavailable;
            // Connecting an existing connection again is refused by JACK and changes nothing.
            jackPort_->in->openPort(static_cast<unsigned>(sourceIndex),
                                    destinationName_.empty() ? inputPortName_ : destinationName_);
            return noErr;
        }
        const std::vector<std::string> names = sourceNamesLocked();
        if (sourceIndex >= names.size()) return kMIDIUnavailable;
        const std::string& source = names[sourceIndex];
        if (sources_.count(source)) return noErr;
        auto port = std::make_unique<Port>();
        port->in = makeIn();
        attach(*port, inputReceive_);
        port->in->openPort(static_cast<unsigned>(sourceIndex), inputPortName_);
        sources_.emplace(source, std::move(port));
        // Sources that went away take their ports with them.
        for (auto it = sources_.begin(); it != sources_.end();) {
            it = std::find(names.begin(), names.end(), it->first) == names.end() ? sources_.erase(it) : std::next(it);
        }
    } catch (const RtMidiError&) {
        return kMIDIUnavailable;
    }
    return noErr;
}

// Polls the source list and tells the client when it changed, as a setup-change notification.
void RtMidiClient::watchSources() {
    std::vector<std::string> last;
    {
        std::lock_guard lock(mutex_);
        last = sourceNamesLocked();
    }
    std::unique_lock wait(watchMutex_);
    for (;;) {
        watchWake_.wait_for(wait, std::chrono::milliseconds(250), [this] { return stopping_ || serverGone_.load(); });
        if (stopping_) return;
        wait.unlock();
        std::vector<std::string> now;
        bool reopened = false;
        {
            std::lock_guard lock(mutex_);
            if (serverGone_.load()) abandonServerLocked();
            if (!live_) reopened = reopenLocked();
            now = sourceNamesLocked();
        }
        const bool changed = reopened || now != last;
        last = std::move(now);
        if (changed && notify_) {
            MIDINotification note;
            note.messageID = MIDINotificationMessageID::setupChanged;
            notify_(note);
        }
        wait.lock();
    }
}

}  // namespace

std::unique_ptr<MIDIClient> createMIDIClient(const std::string& name, MIDINotifyBlock notify, std::string* error) {
    RtMidi::Api api = RtMidi::UNIX_JACK;
    if (!jackServerRuns(name)) {
        std::string reason;
        if (!alsaSequencerOpens(&reason)) {
            if (error) *error = "no JACK server and no ALSA sequencer (" + reason + ")";
            return nullptr;
        }
        api = RtMidi::LINUX_ALSA;
    }
    auto client = std::make_unique<RtMidiClient>(api, name, std::move(notify));
    std::string reason;
    if (!client->open(&reason)) {
        if (error) *error = RtMidi::getApiDisplayName(api) + ": " + reason;
        return nullptr;
    }
    return client;
}

}  // namespace tavrel::midi
