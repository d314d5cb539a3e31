#pragma once
// The process's one client on a JACK server. Audio and MIDI share it, so the server wakes one
// client per period, and its one process callback reads the MIDI port before it renders audio.
//   [x] client "Tavrel" opened without starting a server, active from the moment it opens
//   [x] audio ports in_1, in_2, out_1, out_2, connected to the physical ports on attach
//   [x] MIDI input port, read in the process callback before the audio side runs
//   [x] MIDI sources: listing the others' MIDI outputs and connecting one to the port
//   [x] the server's shutdown and port-registration callbacks handed to the sides
//   [ ] xrun callback: with one the server wakes our notification thread for every period
//       any client misses (tens a second on a loaded machine at small periods)
//   [x] a client is closed on a thread of its own once its last user lets go: a dead one only
//       after libjack's threads have left our callbacks, and no new client opens before it is
//       closed; a close that never returns is left to its thread
//   [x] every wait for the process callback to leave has a limit
//   [ ] output MIDI, session management, freewheel and transport (nothing uses them)
#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::jack {

// What the audio half of the client is told. Callbacks come on JACK's threads.
class AudioSide {
public:
    virtual ~AudioSide() = default;
    // process thread: `in` holds `inputChannels` (0 to 2) channels, `out` two. No allocation,
    // locks or logging.
    virtual void process(const float* const* in, int inputChannels, float* const* out, uint32_t frames) = 0;
    // JACK's thread: the server went away. Set a flag and wake someone; call no JACK function.
    virtual void serverGone() = 0;
};

// What the MIDI half is told. Callbacks come on JACK's threads.
class MIDISide {
public:
    virtual ~MIDISide() = default;
    // process thread, before the audio side of the same period: one whole MIDI 1.0 message.
    virtual void midiMessage(const uint8_t* bytes, size_t size) = 0;
    // JACK's notification thread: a port came or went. Call no JACK function here.
    virtual void portsChanged() = 0;
    // JACK's thread: the server went away. Call no JACK function here.
    virtual void serverGone() = 0;
};

class JackClient {
public:
    // Opens `name` on the server named by $JACK_DEFAULT_SERVER, without starting one, and
    // activates it. Null with `error` set when no server answers.
    static std::shared_ptr<JackClient> open(const std::string& name, std::string* error);
    // Hands the client to a thread of its own that closes it (also a dead one: libjack leaves
    // that to its owner); returns at once.
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // The name the server gave (it appends "-01" when the name is taken).
    const std::string& name() const { return name_; }
    double sampleRate() const { return sampleRate_; }
    uint32_t bufferFrames() const;
    // any thread: false once the server has shut down; the client is then never called again.
    bool alive() const { return core_->alive.load(std::memory_order_acquire); }
    // any thread: ports registered or unregistered on the server since the client opened (a
    // client coming or going moves it too), so a user can skip asking the server again while it
    // stands still.
    uint64_t portEvents() const { return core_->portEvents.load(std::memory_order_acquire); }
    // any thread: waits at most `seconds` until no client of the process is dead and unclosed
    // or closing; true when none is. An open waits for this: libjack's open, finding its server
    // gone while the process still has clients, closes and deletes them all (our close of a dead
    // one would then read a deleted client), and libjack opens and closes under one process-wide
    // lock, so an open behind a close that never returns would never return either.
    static bool settle(double seconds);
    // any thread: clients closing or dead and not yet closed now.
    static int unsettled();

    // main thread. Registers out_1, out_2 and (with `input`) in_1, in_2, connects them to the
    // physical playback and capture ports (or the outputs of `inputClient` when it has any),
    // and calls `side` from the next period on. False with `error` set on failure.
    bool attachAudio(AudioSide* side, bool input, const std::string& inputClient, std::string* error);
    // main thread: once it returns `side` is not called again; the ports go. False when the
    // process callback did not leave within `seconds`: `side` is then still inside and must be
    // kept alive until it leaves (it is never called again from the next period on).
    bool detachAudio(double seconds = kProcessWaitSeconds);
    // How long a detach waits for a period inside the process callback to leave.
    static constexpr double kProcessWaitSeconds = 0.25;
    // How many capture channels the attached audio side reads (0 to 2).
    int inputChannels() const { return inputChannels_; }
    // The client whose ports feed the inputs ("system"), empty when none does.
    const std::string& captureDevice() const { return captureDevice_; }
    // The client whose ports the outputs feed ("system"), empty when none.
    const std::string& playbackDevice() const { return playbackDevice_; }
    // any thread: the clients that own audio outputs (what can feed the inputs), physical
    // ones first, without ourselves.
    std::vector<std::string> audioSourceClients() const;

    // any thread. Registers the MIDI input port `port` and calls `side` from the next period on.
    bool attachMIDI(const std::string& port, MIDISide* side, std::string* error);
    // any thread: once it returns `side` is not called again; the port goes.
    void detachMIDI();
    // any thread: the full name of our MIDI port, empty when none.
    std::string midiPortName() const;
    // any thread: full names of the other clients' MIDI outputs, in the server's order.
    std::vector<std::string> midiSources() const;
    // any thread: connects `source` to our MIDI port; true when connected (also already).
    bool connectMIDISource(const std::string& source);

private:
    JackClient() = default;
    struct Audio {
        AudioSide* side = nullptr;
        jack_port_t* in[2] = {nullptr, nullptr};
        jack_port_t* out[2] = {nullptr, nullptr};
        int inputChannels = 0;
    };
    struct MIDI {
        MIDISide* side = nullptr;
        jack_port_t* port = nullptr;
        std::string fullName;
    };

    // What libjack's callbacks reach. It outlives this object until the client is closed:
    // libjack calls a live client until its close, which runs on a thread of its own.
    struct Core {
        std::atomic<bool> alive{false};       // set by open, cleared by the shutdown callback
        std::atomic<uint64_t> portEvents{0};  // written by the port-registration callback
        // What the process callback reads: published by attach, cleared by detach. Detach clears
        // the pointer, then waits until no period is inside the callback before it frees.
        std::atomic<Audio*> audio{nullptr};
        std::atomic<MIDI*> midi{nullptr};
        std::atomic<int> inside{0};  // periods inside onProcess (process thread)
        // libjack's threads as our callbacks saw them (kernel thread ids, 0: not seen): the one
        // that runs the process callback, the one that delivers notifications, those that ran the
        // shutdown callback (libjack may call it from both), and how many are inside it now.
        std::atomic<int> processThread{0};
        std::atomic<int> notifyThread{0};
        std::atomic<int> shutdownThreads[2] = {0, 0};
        std::atomic<int> insideShutdown{0};
        std::atomic<bool> counted{false};  // counted in the process's unsettled clients
        // Guards the sides the non-real-time callbacks (shutdown, ports) call, and the
        // attach / detach of the MIDI half, which any thread may do.
        std::mutex sidesMutex;
        AudioSide* audioSide = nullptr;
        MIDISide* midiSide = nullptr;
        // Halves detached while a period still read them (a plug-in held the process callback):
        // freed with the core, once the client is closed and no period can reach them.
        std::vector<std::unique_ptr<Audio>> abandonedAudio;
        std::vector<std::unique_ptr<MIDI>> abandonedMIDI;
    };

    static int onProcess(jack_nframes_t frames, void* arg);
    static void onShutdown(jack_status_t, const char*, void* arg);
    static void onPortRegistration(jack_port_id_t, int, void* arg);
    bool waitForProcessToLeave(double seconds) const;
    // Takes the client from this object and closes it on a detached thread.
    void closeOnOwnThread();

    const std::shared_ptr<Core> core_ = std::make_shared<Core>();
    jack_client_t* client_ = nullptr;
    std::string name_;
    double sampleRate_ = 48000.0;
    int inputChannels_ = 0;       // main thread
    std::string captureDevice_;   // main thread
    std::string playbackDevice_;  // main thread

    // libjack sends one client's requests to the server over one socket without a lock of its
    // own: every request from our threads holds this (never taken in a JACK callback).
    mutable std::mutex requestMutex_;
    std::unique_ptr<MIDI> midiState_;  // guarded by core_->sidesMutex
    std::unique_ptr<Audio> audioState_;
};

// The process's way to its client: hands out the live one, or opens a new one when there is
// none or the last one's server went away. Opens and closes are serialised across the process
// (libjack does not take them from several threads at once). A dead client is never closed
// here: it closes on its own thread once its last user lets go.
class JackLink {
public:
    explicit JackLink(std::string clientName = "Tavrel") : clientName_(std::move(clientName)) {}
    // Waits a little for closes in flight, so the process does not end inside libjack.
    ~JackLink();
    // Not on the main thread when it may open: opening waits on the server. Returns the live
    // client, else opens one once the last dead one is closed (waiting at most `settleSeconds`
    // for that); null with `error` set otherwise.
    std::shared_ptr<JackClient> acquire(std::string* error, double settleSeconds = 0);
    // any thread: the live client if one is open, without opening one.
    std::shared_ptr<JackClient> current();

private:
    std::mutex mutex_;      // guards client_; never held across an open or a close
    std::mutex openMutex_;  // one open of this link at a time
    const std::string clientName_;
    std::weak_ptr<JackClient> client_;
};

}  // namespace tavrel::jack
