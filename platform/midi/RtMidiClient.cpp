// [SECTION] RtMidiClient: ALSA sequencer ports, sources and the source watcher
//
// Used when no JACK server runs. RtMidi gives one port per RtMidiIn, and the ALSA sequencer
// allows one connection per RtMidiIn, so each source gets a port "TavrelIn" of its own, and the
// virtual destination one more. RtMidi reports no port changes, so a watcher thread polls the
// source list.
#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi/MIDIBackends.h"
#include "platform/midi/UMP.h"

namespace tavrel::midi {

namespace {

// Installed as alsa-lib's error handler during the probe below, it drops messages the default
// handler would print to stderr.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Whether the ALSA sequencer opens; its reason when not.
bool alsaSequencerOpens(std::string* reason) {
    // The handler is global to the process, so it is swapped in only around the open and close.
    // Passing nullptr afterwards puts alsa-lib's default back.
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
    RtMidiClient(std::string name, MIDINotifyBlock notify) : name_(std::move(name)), notify_(std::move(notify)) {}
    ~RtMidiClient() override;

    OSStatus createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override;
    OSStatus createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override;
    void disposeDestination() override;
    void disposeInputPort() override;
    size_t numberOfSources() override;
    OSStatus connectSource(size_t sourceIndex) override;

    // Call once, before any other method: until it has built lister_, the source list is empty and
    // no watcher runs.
    bool open(std::string* error);

private:
    // One RtMidiIn and what its callback hands events to.
    struct Port {
        // The Port's address is RtMidi's callback context, so a Port must not move while `in`
        // exists. Holding Ports by unique_ptr keeps the address fixed when the pointer goes into
        // sources_.
        std::unique_ptr<RtMidiIn> in;
        MIDIReceiveBlock receive;
        UMPWriter writer;  // used only on this port's receive thread
    };

    static void received(double, std::vector<unsigned char>* message, void* context);
    static void reportError(RtMidiError::Type, const std::string&, void*) {}
    std::unique_ptr<RtMidiIn> makeIn();
    void attach(Port& port, MIDIReceiveBlock receive);
    std::vector<std::string> sourceNamesLocked();
    void watchSources();

    const std::string name_;
    const MIDINotifyBlock notify_;

    std::mutex mutex_;                                      // RtMidi objects are not thread-safe
    std::unique_ptr<RtMidiIn> lister_;                      // lists sources
    std::unique_ptr<Port> destination_;                     // the virtual destination
    // Keyed by port name, not index, because indexes shift when a source goes away.
    std::map<std::string, std::unique_ptr<Port>> sources_;  // one per connected source
    std::string inputPortName_;
    MIDIReceiveBlock inputReceive_;

    // Guards only the stop flag. The watcher lets go of it before taking mutex_, so the two are
    // never held together.
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;  // guarded by watchMutex_
    std::thread watcher_;
};

std::unique_ptr<RtMidiIn> RtMidiClient::makeIn() {
    auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, name_);
    in->setErrorCallback(reportError, nullptr);
    return in;
}

bool RtMidiClient::open(std::string* error) {
    try {
        std::lock_guard lock(mutex_);
        lister_ = makeIn();
        lister_->getPortCount();
    } catch (const RtMidiError& e) {
        if (error) *error = e.getMessage();
        return false;
    }
    // Started last: the watcher reads lister_, and a failed open leaves no thread to join.
    watcher_ = std::thread([this] { watchSources(); });
    return true;
}

RtMidiClient::~RtMidiClient() {
    {
        // Setting the flag under the lock means the watcher cannot miss it between testing it and
        // going to sleep. The notification block must not destroy the client, as the watcher would
        // then be joining itself.
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // Taken only after the join: the watcher locks mutex_ to list sources, so holding it while
    // joining could deadlock.
    std::lock_guard lock(mutex_);
    sources_.clear();  // each RtMidiIn joins its receive thread as it goes
    destination_.reset();
    lister_.reset();
}

// Runs on the port's receive thread without mutex_. The time delta is ignored, so packets carry
// timeStamp 0, meaning now. For example, bytes 90 3C 64 become the single word 0x20903C64. The
// list points into the port's writer, which the next message overwrites.
void RtMidiClient::received(double, std::vector<unsigned char>* message, void* context) {
    auto* port = static_cast<Port*>(context);
    if (!message || message->empty() || !port->receive) return;
    port->writer.convert(message->data(), message->size(), [port](const MIDIEventList& list) { port->receive(list); });
}

void RtMidiClient::attach(Port& port, MIDIReceiveBlock receive) {
    port.receive = std::move(receive);
    port.in->setCallback(received, &port);
}

// Opens nothing yet: it stores the name and block that connectSource gives to each port it opens.
// Ports already connected keep the block they were given. The protocol is ignored, since UMPWriter
// produces MIDI 1.0 words.
OSStatus RtMidiClient::createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) {
    std::lock_guard lock(mutex_);
    inputPortName_ = name;
    inputReceive_ = std::move(receive);
    return noErr;
}

OSStatus RtMidiClient::createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) {
    std::lock_guard lock(mutex_);
    try {
        destination_ = std::make_unique<Port>();
        destination_->in = makeIn();
        // Attached before the port opens, so the first message already finds its callback.
        attach(*destination_, std::move(receive));
        destination_->in->openVirtualPort(name);
    } catch (const RtMidiError&) {
        destination_.reset();
        return kMIDIUnavailable;
    }
    return noErr;
}

// Must not be called from a receive block: dropping the Port joins the thread that block runs on.
void RtMidiClient::disposeDestination() {
    std::lock_guard lock(mutex_);
    destination_.reset();
}

void RtMidiClient::disposeInputPort() {
    std::lock_guard lock(mutex_);
    // An empty name marks the input port as absent, and connectSource then refuses.
    inputPortName_.clear();
    inputReceive_ = nullptr;
    sources_.clear();
}

// The caller holds mutex_. A name's position in the result is the index connectSource takes.
std::vector<std::string> RtMidiClient::sourceNamesLocked() {
    std::vector<std::string> names;
    if (!lister_) return names;
    try {
        const unsigned count = lister_->getPortCount();
        for (unsigned i = 0; i < count; ++i) names.push_back(lister_->getPortName(i));
    } catch (const RtMidiError&) {}
    return names;
}

size_t RtMidiClient::numberOfSources() {
    std::lock_guard lock(mutex_);
    return sourceNamesLocked().size();
}

// The index is checked against a fresh list, so one chosen earlier may mean another source if the
// list has changed since. With two sources, index 1 connects the second and index 2 returns
// kMIDIUnavailable.
OSStatus RtMidiClient::connectSource(size_t sourceIndex) {
    std::lock_guard lock(mutex_);
    if (inputPortName_.empty()) return kMIDIUnavailable;
    try {
        const std::vector<std::string> names = sourceNamesLocked();
        if (sourceIndex >= names.size()) return kMIDIUnavailable;
        const std::string& source = names[sourceIndex];
        // A second port on the same source would deliver its events twice.
        if (sources_.count(source)) return noErr;
        auto port = std::make_unique<Port>();
        port->in = makeIn();
        // Every port gets its own copy of the block and its own receive thread, so with several
        // sources the block can run on several threads at once.
        attach(*port, inputReceive_);
        port->in->openPort(static_cast<unsigned>(sourceIndex), inputPortName_);
        sources_.emplace(source, std::move(port));
        // Sources that went away take their ports with them.
        for (auto it = sources_.begin(); it != sources_.end();) {
            // erase returns the next iterator, so the loop goes on safely. With A and B connected
            // and names now B and C, connecting C leaves B and C. Pruning happens only here, after
            // a new connection.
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
        // The starting list is the baseline, so sources already present cause no notification.
        std::lock_guard lock(mutex_);
        last = sourceNamesLocked();
    }
    std::unique_lock wait(watchMutex_);
    for (;;) {
        // A timeout means poll again, while a stop request ends the wait at once. A source that
        // leaves and returns between two polls goes unnoticed.
        watchWake_.wait_for(wait, std::chrono::milliseconds(250), [this] { return stopping_; });
        if (stopping_) return;
        // Released so the destructor can set stopping_ during a poll. The notification block below
        // also runs with neither mutex held, so it may call numberOfSources or connectSource.
        wait.unlock();
        std::vector<std::string> now;
        {
            std::lock_guard lock(mutex_);
            now = sourceNamesLocked();
        }
        // Compares names in order, so a reordering counts as a change, and several arrivals within
        // one poll give one notification.
        const bool changed = now != last;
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

std::unique_ptr<MIDIClient> openAlsaMIDIClient(const std::string& name, MIDINotifyBlock notify, std::string* error) {
    std::string reason;
    // Probing first means a missing sequencer is reported with ALSA's own reason and no client is
    // built.
    if (!alsaSequencerOpens(&reason)) {
        if (error) *error = "no JACK server and no ALSA sequencer (" + reason + ")";
        return nullptr;
    }
    auto client = std::make_unique<RtMidiClient>(name, std::move(notify));
    if (!client->open(&reason)) {
        if (error) *error = "ALSA: " + reason;
        return nullptr;
    }
    return client;
}

}  // namespace tavrel::midi
