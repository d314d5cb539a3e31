// [SECTION] Opening and closing
// [SECTION] The process callback
// [SECTION] Server callbacks
// [SECTION] Audio ports
// [SECTION] MIDI port and sources
// [SECTION] JackLink
#include "platform/jack/JackClient.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tavrel::jack {

namespace {

// libjack does not take opens and closes of clients from several threads at once.
std::mutex& openCloseMutex() {
    static std::mutex mutex;
    return mutex;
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

void closeClient(jack_client_t* client) {
    std::lock_guard lock(openCloseMutex());
    jack_client_close(client);
}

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
    jack_set_process_callback(raw, &JackClient::onProcess, client.get());
    jack_on_info_shutdown(raw, &JackClient::onShutdown, client.get());
    jack_set_port_registration_callback(raw, &JackClient::onPortRegistration, client.get());
    client->alive_.store(true, std::memory_order_release);
    if (jack_activate(raw) != 0) {
        if (error) *error = "the JACK server refused to activate the client";
        return nullptr;  // the destructor closes it
    }
    return client;
}

JackClient::~JackClient() {
    detachAudio();
    detachMIDI();
    close();
}

// Joins libjack's threads; none of our callbacks runs after. A dead client is closed before
// the process opens another one: libjack crashes closing it once a client was opened (even
// one that failed to find a server) after its server died.
void JackClient::close() {
    std::lock_guard request(requestMutex_);
    if (!client_) return;
    if (shutdownEntered_.load(std::memory_order_acquire)) waitForShutdownToLeave();
    alive_.store(false, std::memory_order_release);
    closeClient(client_);
    client_ = nullptr;
}

uint32_t JackClient::bufferFrames() const {
    std::lock_guard request(requestMutex_);
    return client_ && alive() ? jack_get_buffer_size(client_) : 0;
}

void JackClient::waitForProcessToLeave() const {
    // Paired with the sequentially consistent increment in onProcess: a period either saw the
    // cleared pointer or is counted here.
    while (inside_.load() != 0) std::this_thread::yield();
}

// ---- [SECTION] The process callback ----
// JACK's process thread: no allocation, locks, logging or blocking calls below.
//   1. Count this period in, so detach waits for it.
//   2. MIDI: hand every event of the port to the MIDI side, in time order.
//   3. Audio: hand the port buffers to the audio side, which renders into the outputs.
//   4. Count out.

int JackClient::onProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->inside_.fetch_add(1);
    if (MIDI* midi = self->midi_.load()) {
        void* buffer = jack_port_get_buffer(midi->port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0)
                midi->side->midiMessage(event.buffer, event.size);
        }
    }
    if (Audio* audio = self->audio_.load()) {
        const float* in[2] = {nullptr, nullptr};
        float* out[2];
        for (int c = 0; c < audio->inputChannels; ++c)
            in[c] = static_cast<const float*>(jack_port_get_buffer(audio->in[c], frames));
        for (int c = 0; c < 2; ++c) out[c] = static_cast<float*>(jack_port_get_buffer(audio->out[c], frames));
        audio->side->process(in, audio->inputChannels, out, frames);
    }
    self->inside_.fetch_sub(1);
    return 0;
}

// ---- [SECTION] Server callbacks ----

// libjack's thread, as the server goes: no JACK call from here on, until the owner closes.
void JackClient::onShutdown(jack_status_t, const char*, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->shutdownEntered_.store(true, std::memory_order_release);
    self->alive_.store(false, std::memory_order_release);
    {
        std::lock_guard lock(self->sidesMutex_);
        if (self->audioSide_) self->audioSide_->serverGone();
        if (self->midiSide_) self->midiSide_->serverGone();
    }
    self->shutdownLeft_.store(true, std::memory_order_release);
}

// libjack calls onShutdown from its notification thread holding one of its own locks, and
// jack_client_close cancels that thread at once (asynchronous cancellation): closing while the
// thread is still inside would leave the lock held for ever, and every later open or close of the
// process would hang on it. The sides woken above may close at once, so wait for the callback to
// return, then give the thread a moment to let go of the lock and end.
void JackClient::waitForShutdownToLeave() const {
    for (int i = 0; i < 2000 && !shutdownLeft_.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void JackClient::onPortRegistration(jack_port_id_t, int, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->portEvents_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(self->sidesMutex_);
    if (self->midiSide_) self->midiSide_->portsChanged();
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
        std::lock_guard lock(sidesMutex_);
        audioSide_ = side;
    }
    audioState_ = std::move(audio);
    audio_.store(audioState_.get());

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

void JackClient::detachAudio() {
    if (!audioState_) return;
    audio_.store(nullptr);
    waitForProcessToLeave();
    {
        std::lock_guard lock(sidesMutex_);
        audioSide_ = nullptr;
    }
    if (alive()) {
        std::lock_guard request(requestMutex_);
        for (jack_port_t* port : {audioState_->out[0], audioState_->out[1], audioState_->in[0], audioState_->in[1]})
            if (port) jack_port_unregister(client_, port);
    }
    audioState_.reset();
    inputChannels_ = 0;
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
    std::lock_guard lock(sidesMutex_);
    midiState_ = std::make_unique<MIDI>(MIDI{side, port, jack_port_name(port)});
    midiSide_ = side;
    midi_.store(midiState_.get());
    return true;
}

void JackClient::detachMIDI() {
    std::unique_ptr<MIDI> gone;
    {
        std::lock_guard lock(sidesMutex_);
        if (!midiState_) return;
        midi_.store(nullptr);
        midiSide_ = nullptr;
        gone = std::move(midiState_);
    }
    waitForProcessToLeave();
    std::lock_guard request(requestMutex_);
    if (alive()) jack_port_unregister(client_, gone->port);
}

std::string JackClient::midiPortName() const {
    std::lock_guard lock(sidesMutex_);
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

std::shared_ptr<JackClient> JackLink::acquire(std::string* error) {
    std::lock_guard lock(mutex_);
    if (std::shared_ptr<JackClient> last = client_.lock()) {
        if (last->alive()) return last;
        last->close();  // its users see it dead and call it no more
    }
    std::shared_ptr<JackClient> fresh = JackClient::open(clientName_, error);
    if (fresh) client_ = fresh;
    return fresh;
}

std::shared_ptr<JackClient> JackLink::current() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<JackClient> live = client_.lock();
    return live && live->alive() ? live : nullptr;
}

}  // namespace tavrel::jack
