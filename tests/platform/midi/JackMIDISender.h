#pragma once
// A JACK client with one MIDI output port that sends the messages a test queues, each at the
// start of the next process cycle, and remembers the frame time it sent the last one at.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::testing {

// The one name of `after` missing from `before`: the port a client opened in between made, under
// whatever name JACK gave it. Empty when there is not exactly one.
inline std::string addedName(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::string added;
    for (const auto& name : after) {
        if (std::find(before.begin(), before.end(), name) != before.end()) continue;
        if (!added.empty()) return {};
        added = name;
    }
    return added;
}

class JackMIDISender {
public:
    explicit JackMIDISender(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, process, this);
        jack_activate(client_);
    }
    ~JackMIDISender() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && port_; }
    std::string portName() const { return jack_port_name(port_); }
    // True once connected, also when the destination's own client connected this source first.
    // Returns once the server's graph carries the connection: a message sent before that would
    // be written into a cycle that does not yet route it.
    bool connectTo(const std::string& destination) {
        const int rc = jack_connect(client_, jack_port_name(port_), destination.c_str());
        return (rc == 0 || rc == EEXIST) && waitConnectedTo(destination);
    }
    // Waits (at most 10 s) until the graph routes this port to `destination`, whoever connected it.
    bool waitConnectedTo(const std::string& destination) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!jack_port_connected_to(port_, destination.c_str())) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void send(uint8_t status, uint8_t data1, uint8_t data2) {
        std::lock_guard lock(mutex_);
        queued_.push_back({status, data1, data2});
    }
    // Frame time of the cycle that carried the last message sent; -1 before any.
    int64_t lastSentFrame() const { return lastSent_.load(); }
    jack_client_t* client() const { return client_; }

    // Full names of the MIDI input ports `port` of clients opened as `clientName`; JACK renames
    // a client whose name is taken ("Tavrel-01"), so more than one may match.
    std::vector<std::string> midiInputPorts(const std::string& clientName, const std::string& port) const {
        std::vector<std::string> names;
        const std::string pattern = "^" + clientName + "(-[0-9]+)?:" + port + "$";
        if (const char** found = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
            for (const char** p = found; *p; ++p) names.emplace_back(*p);
            jack_free(found);
        }
        return names;
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMIDISender*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        jack_midi_clear_buffer(buffer);
        std::unique_lock lock(self->mutex_, std::try_to_lock);  // test code: a missed cycle only delays
        if (!lock.owns_lock() || self->queued_.empty()) return 0;
        for (const auto& m : self->queued_) jack_midi_event_write(buffer, 0, m.data(), m.size());
        self->queued_.clear();
        self->lastSent_.store(jack_last_frame_time(self->client_));
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::mutex mutex_;
    std::vector<std::array<uint8_t, 3>> queued_;
    std::atomic<int64_t> lastSent_{-1};
};

}  // namespace tavrel::testing
