// [SECTION] Opening and closing
// [SECTION] The process callback
// [SECTION] Server callbacks
// [SECTION] Audio ports
// [SECTION] MIDI port and sources
// [SECTION] JackLink
#include "platform/jack/JackClient.h"

#include <jack/midiport.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

namespace tavrel::jack {

namespace {

// libjack does not take opens and closes of clients from several threads at once.
// Never destroyed, as the ledger below: a detached close may still run as the process exits.
std::mutex& openCloseMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Clients of the process that are closing, or whose server went away and that are not closed
// yet. No client opens while one is: see JackClient::settle.
struct Ledger {
    std::mutex mutex;
    std::condition_variable changed;
    int unsettled = 0;
};
Ledger& ledger() {
    static auto* ledger = new Ledger;
    return *ledger;
}
void ledgerAdd(int n) {
    Ledger& l = ledger();
    {
        std::lock_guard lock(l.mutex);
        l.unsettled += n;
    }
    l.changed.notify_all();
}

void quiet(const char*) {}

// Opens a client without libjack's console chatter when no server answers.
jack_client_t* openQuietly(const std::string& name, jack_status_t* status) {
    std::lock_guard lock(openCloseMutex());
    auto* oldError = jack_error_callback;
    auto* oldInfo = jack_info_callback;
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, status);
    jack_set_error_function(oldError);
    jack_set_info_function(oldInfo);
    return client;
}

int threadId() { return static_cast<int>(gettid()); }

// Whether the thread `tid` of this process has ended (its kernel task is gone).
bool threadEnded(int tid) {
    if (tid <= 0) return true;
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    return access(path.c_str(), F_OK) != 0;
}

// Whether the thread `tid` has ended or sleeps in a futex wait: libjack's process thread waits
// for its next period there, where cancelling it holds nothing.
bool threadParked(int tid) {
    if (threadEnded(tid)) return true;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    if (!(in >> call)) return threadEnded(tid);  // "running", or it ended meanwhile
    return call == SYS_futex;
}

// Polls `done` every millisecond for at most `seconds`; true once it holds. On a closing
// client's own thread only, where nothing else waits on it.
template <typename F>
bool pollFor(double seconds, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How long a dead client's close waits for libjack's threads to leave our code and end.
constexpr double kThreadSettleSeconds = 5.0;

// The full names libjack lists for a pattern; empty when none.
std::vector<std::string> portsOf(jack_client_t* client, const char* pattern, const char* type, unsigned long flags) {
    std::vector<std::string> names;
    if (const char** found = jack_get_ports(client, pattern, type, flags)) {
        for (const char** p = found; *p; ++p) names.emplace_back(*p);
        jack_free(found);
    }
    return names;
}

}  // namespace

// ---- [SECTION] Opening and closing ----

std::shared_ptr<JackClient> JackClient::open(const std::string& name, std::string* error) {
    jack_status_t status{};
    jack_client_t* raw = openQuietly(name, &status);
    if (!raw) {
        if (error) {
            const char* server = std::getenv("JACK_DEFAULT_SERVER");
            *error = std::string("the JACK server \"") + (server && *server ? server : "default") + "\" is not running";
        }
        return nullptr;
    }
    std::shared_ptr<JackClient> client(new JackClient());
    client->client_ = raw;
    client->name_ = jack_get_client_name(raw);
    client->sampleRate_ = jack_get_sample_rate(raw);
    Core* core = client->core_.get();
    jack_set_process_callback(raw, &JackClient::onProcess, core);
    jack_on_info_shutdown(raw, &JackClient::onShutdown, core);
    jack_set_port_registration_callback(raw, &JackClient::onPortRegistration, core);
    core->alive.store(true, std::memory_order_release);
    if (jack_activate(raw) != 0) {
        if (error) *error = "the JACK server refused to activate the client";
        return nullptr;  // the destructor closes it
    }
    return client;
}

JackClient::~JackClient() {
    detachAudio();
    detachMIDI();
    closeOnOwnThread();
}

// The close runs on a detached thread of its own, so no user ever waits on it: libjack's
// jack_client_close cancels the client's threads asynchronously (pthread_cancel) and joins them.
// A thread cancelled inside our shutdown callback would leave our locks held, one cancelled in
// its own error report the C library's, and libjack takes its process-wide open lock for the
// whole close. So a dead client is closed only once the process callback has left, the threads
// that ran the shutdown callback have ended, and the process thread has ended or sleeps in its
// period wait. If the close still never returns, its thread is left to it: the process then
// opens no new client (JackClient::settle) rather than hang behind libjack's lock.
void JackClient::closeOnOwnThread() {
    jack_client_t* raw = nullptr;
    {
        std::lock_guard request(requestMutex_);
        raw = std::exchange(client_, nullptr);
    }
    if (!raw) return;
    const bool dead = !core_->alive.exchange(false, std::memory_order_acq_rel);
    if (!core_->counted.exchange(true)) ledgerAdd(1);
    std::thread([raw, dead, core = core_] {
        // libjack blocks SIGPIPE only in the thread that first opened a client: a close that
        // writes to a dead server's socket from any other thread would end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        if (dead) {
            pollFor(kThreadSettleSeconds, [&] {
                const int shutdown[2] = {core->shutdownThreads[0].load(), core->shutdownThreads[1].load()};
                return core->inside.load() == 0 && core->insideShutdown.load() == 0 && threadEnded(shutdown[0]) &&
                       threadEnded(shutdown[1]) && threadEnded(core->notifyThread.load()) &&
                       threadParked(core->processThread.load());
            });
        }
        {
            std::lock_guard lock(openCloseMutex());
            jack_client_close(raw);
        }
        ledgerAdd(-1);
    }).detach();
}

bool JackClient::settle(double seconds) {
    Ledger& l = ledger();
    std::unique_lock lock(l.mutex);
    return l.changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)),
                              [&] { return l.unsettled == 0; });
}

int JackClient::unsettled() {
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    return l.unsettled;
}

uint32_t JackClient::bufferFrames() const {
    std::lock_guard request(requestMutex_);
    return client_ && alive() ? jack_get_buffer_size(client_) : 0;
}

bool JackClient::waitForProcessToLeave(double seconds) const {
    // Paired with the sequentially consistent increment in onProcess: a period either saw the
    // cleared pointer or is counted here.
    if (core_->inside.load() == 0) return true;
    return pollFor(seconds, [this] { return core_->inside.load() == 0; });
}

// ---- [SECTION] The process callback ----
// JACK's process thread: no allocation, locks, logging or blocking calls below.
//   1. Count this period in, so detach waits for it.
//   2. MIDI: hand every event of the port to the MIDI side, in time order.
//   3. Audio: hand the port buffers to the audio side, which renders into the outputs.
//   4. Count out.

int JackClient::onProcess(jack_nframes_t frames, void* arg) {
    auto* core = static_cast<Core*>(arg);
    core->inside.fetch_add(1);
    if (core->processThread.load(std::memory_order_relaxed) == 0)  // once: a system call, no lock
        core->processThread.store(threadId(), std::memory_order_relaxed);
    if (MIDI* midi = core->midi.load()) {
        void* buffer = jack_port_get_buffer(midi->port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0)
                midi->side->midiMessage(event.buffer, event.size);
        }
    }
    if (Audio* audio = core->audio.load()) {
        const float* in[2] = {nullptr, nullptr};
        float* out[2];
        for (int c = 0; c < audio->inputChannels; ++c)
            in[c] = static_cast<const float*>(jack_port_get_buffer(audio->in[c], frames));
        for (int c = 0; c < 2; ++c) out[c] = static_cast<float*>(jack_port_get_buffer(audio->out[c], frames));
        audio->side->process(in, audio->inputChannels, out, frames);
    }
    core->inside.fetch_sub(1);
    return 0;
}

// ---- [SECTION] Server callbacks ----

// libjack's thread (its notification thread, or the process thread as it fails), as the
// server goes: no JACK call from here on. The thread is noted, so the close waits for it.
void JackClient::onShutdown(jack_status_t, const char*, void* arg) {
    auto* core = static_cast<Core*>(arg);
    core->insideShutdown.fetch_add(1);
    const int self = threadId();
    int expected = 0;
    if (!core->shutdownThreads[0].compare_exchange_strong(expected, self) && expected != self) {
        expected = 0;
        core->shutdownThreads[1].compare_exchange_strong(expected, self);
    }
    // Counted before it reads as dead: a link that sees it dead waits for its close.
    if (!core->counted.exchange(true)) ledgerAdd(1);
    core->alive.store(false, std::memory_order_release);
    {
        std::lock_guard lock(core->sidesMutex);
        if (core->audioSide) core->audioSide->serverGone();
        if (core->midiSide) core->midiSide->serverGone();
    }
    core->insideShutdown.fetch_sub(1);
}

void JackClient::onPortRegistration(jack_port_id_t, int, void* arg) {
    auto* core = static_cast<Core*>(arg);
    if (core->notifyThread.load(std::memory_order_relaxed) == 0) core->notifyThread.store(threadId());
    core->portEvents.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(core->sidesMutex);
    if (core->midiSide) core->midiSide->portsChanged();
}

// ---- [SECTION] Audio ports ----

bool JackClient::attachAudio(AudioSide* side, bool input, const std::string& inputClient, std::string* error) {
    detachAudio();
    auto audio = std::make_unique<Audio>();
    audio->side = side;
    std::unique_lock request(requestMutex_);
    bool registered = alive();  // under the lock: close() may run meanwhile
    if (!registered) {
        if (error) *error = "the JACK server went away";
        return false;
    }
    for (int c = 0; c < 2; ++c) {
        const std::string n = std::to_string(c + 1);
        audio->out[c] = jack_port_register(client_, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        registered = registered && audio->out[c];
        if (input) {
            audio->in[c] =
                jack_port_register(client_, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            registered = registered && audio->in[c];
        }
    }
    if (!registered) {
        for (jack_port_t* port : {audio->out[0], audio->out[1], audio->in[0], audio->in[1]})
            if (port) jack_port_unregister(client_, port);
        if (error) *error = "the JACK server refused the audio ports";
        return false;
    }
    request.unlock();
    audio->inputChannels = input ? 2 : 0;
    inputChannels_ = audio->inputChannels;
    captureDevice_.clear();
    playbackDevice_.clear();
    {
        std::lock_guard lock(core_->sidesMutex);
        core_->audioSide = side;
    }
    audioState_ = std::move(audio);
    core_->audio.store(audioState_.get());

    // As any JACK program does by default: outputs to the first two physical playback ports,
    // the first two physical capture ports (or the chosen client's outputs) to the inputs.
    request.lock();
    if (!alive()) return true;  // the server went away meanwhile: the monitor will hear of it
    const std::vector<std::string> playback =
        portsOf(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    for (size_t c = 0; c < 2 && c < playback.size(); ++c)
        jack_connect(client_, jack_port_name(audioState_->out[c]), playback[c].c_str());
    playbackDevice_ = playback.empty() ? std::string() : playback[0].substr(0, playback[0].find(':'));
    if (input) {
        std::vector<std::string> capture;
        if (!inputClient.empty() && inputClient != name_)
            capture = portsOf(client_, ("^" + inputClient + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (capture.empty())
            capture = portsOf(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        for (size_t c = 0; c < 2 && c < capture.size(); ++c)
            jack_connect(client_, capture[c].c_str(), jack_port_name(audioState_->in[c]));
        if (!capture.empty()) captureDevice_ = capture[0].substr(0, capture[0].find(':'));
    }
    return true;
}

std::vector<std::string> JackClient::audioSourceClients() const {
    std::lock_guard request(requestMutex_);
    std::vector<std::string> clients;
    if (!alive()) return clients;
    auto add = [&](unsigned long flags) {
        for (const std::string& port : portsOf(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)) {
            std::string owner = port.substr(0, port.find(':'));
            if (owner != name_ && std::find(clients.begin(), clients.end(), owner) == clients.end())
                clients.push_back(std::move(owner));
        }
    };
    add(JackPortIsOutput | JackPortIsPhysical);
    add(JackPortIsOutput);
    return clients;
}

bool JackClient::detachAudio(double seconds) {
    if (!audioState_) return true;
    core_->audio.store(nullptr);
    {
        std::lock_guard lock(core_->sidesMutex);
        core_->audioSide = nullptr;
    }
    if (!waitForProcessToLeave(seconds)) {
        // A period is still inside with these ports: they stay, and so does what it reads.
        std::lock_guard lock(core_->sidesMutex);
        core_->abandonedAudio.push_back(std::move(audioState_));
        inputChannels_ = 0;
        return false;
    }
    if (alive()) {
        std::lock_guard request(requestMutex_);
        if (client_)
            for (jack_port_t* port : {audioState_->out[0], audioState_->out[1], audioState_->in[0], audioState_->in[1]})
                if (port) jack_port_unregister(client_, port);
    }
    audioState_.reset();
    inputChannels_ = 0;
    return true;
}

// ---- [SECTION] MIDI port and sources ----

bool JackClient::attachMIDI(const std::string& portName, MIDISide* side, std::string* error) {
    detachMIDI();
    if (!alive()) {
        if (error) *error = "the JACK server went away";
        return false;
    }
    // Not under sidesMutex_: the server's callbacks take it.
    jack_port_t* port = nullptr;
    {
        std::lock_guard request(requestMutex_);
        if (alive()) port = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    }
    if (!port) {
        if (error) *error = "the JACK server refused the MIDI port";
        return false;
    }
    std::lock_guard lock(core_->sidesMutex);
    midiState_ = std::make_unique<MIDI>(MIDI{side, port, jack_port_name(port)});
    core_->midiSide = side;
    core_->midi.store(midiState_.get());
    return true;
}

void JackClient::detachMIDI() {
    std::unique_ptr<MIDI> gone;
    {
        std::lock_guard lock(core_->sidesMutex);
        if (!midiState_) return;
        core_->midi.store(nullptr);
        core_->midiSide = nullptr;
        gone = std::move(midiState_);
    }
    if (!waitForProcessToLeave(kProcessWaitSeconds)) {
        std::lock_guard lock(core_->sidesMutex);
        core_->abandonedMIDI.push_back(std::move(gone));  // a period still reads it
        return;
    }
    std::lock_guard request(requestMutex_);
    if (alive() && client_) jack_port_unregister(client_, gone->port);
}

std::string JackClient::midiPortName() const {
    std::lock_guard lock(core_->sidesMutex);
    return midiState_ ? midiState_->fullName : std::string();
}

std::vector<std::string> JackClient::midiSources() const {
    std::lock_guard request(requestMutex_);
    if (!alive()) return {};
    std::vector<std::string> sources;
    const std::string own = name_ + ":";
    for (std::string& port : portsOf(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput))
        if (port.compare(0, own.size(), own) != 0) sources.push_back(std::move(port));
    return sources;
}

bool JackClient::connectMIDISource(const std::string& source) {
    const std::string destination = midiPortName();
    std::lock_guard request(requestMutex_);
    if (destination.empty() || !alive()) return false;
    const int rc = jack_connect(client_, source.c_str(), destination.c_str());
    return rc == 0 || rc == EEXIST;
}

// ---- [SECTION] JackLink ----

JackLink::~JackLink() { JackClient::settle(2.0); }

// The dead client is not closed here, nor under the lock: it closes on its own thread once its
// last user lets go, and no open starts before that close has returned.
std::shared_ptr<JackClient> JackLink::acquire(std::string* error, double settleSeconds) {
    {
        std::lock_guard lock(mutex_);
        if (std::shared_ptr<JackClient> last = client_.lock()) {
            if (last->alive()) return last;
            if (error) *error = "the last JACK client is still in use";
            return nullptr;  // its users see it dead, let go of it, and it closes
        }
    }
    if (!JackClient::settle(settleSeconds)) {
        if (error) *error = "the last JACK client has not closed yet";
        return nullptr;
    }
    std::lock_guard open(openMutex_);
    {
        std::lock_guard lock(mutex_);
        if (std::shared_ptr<JackClient> last = client_.lock(); last && last->alive()) return last;
    }
    std::shared_ptr<JackClient> fresh = JackClient::open(clientName_, error);
    std::lock_guard lock(mutex_);
    if (fresh) client_ = fresh;
    return fresh;
}

std::shared_ptr<JackClient> JackLink::current() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<JackClient> live = client_.lock();
    return live && live->alive() ? live : nullptr;
}

}  // namespace tavrel::jack
