// The engine on a real JACK server with the built-in synth loaded: notes a JACK MIDI client sends
// to Tavrel's MIDI destination come out of Tavrel's output ports and go into the loop while
// recording. Prints the MIDI-to-sound latency in frames of the server's clock.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/midi/JackMIDISender.h"
#include "tests/MainQueuePump.h"

using namespace tavrel;
using namespace std::chrono_literals;
using tavrel::testing::addedName;
using tavrel::testing::JackMIDISender;
using tavrel::testing::pumpUntil;

namespace {

constexpr float kOnset = 1e-4f;  // -80 dBFS: the first sample above it is where the note is heard

// Listens to two audio ports: the loudest sample of the latest cycle, and the server frame time
// of the first sample above kOnset once armed.
class Listener {
public:
    explicit Listener(const char* name) {
        client_ = jack_client_open(name, JackNoStartServer, nullptr);
        if (!client_) return;
        for (int c = 0; c < 2; ++c)
            in_[c] = jack_port_register(client_, ("in_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        jack_set_process_callback(client_, process, this);
        jack_activate(client_);
    }
    ~Listener() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && in_[0] && in_[1]; }
    bool connectFrom(const std::string& source, int channel) {
        return jack_connect(client_, source.c_str(), jack_port_name(in_[channel])) == 0;
    }
    void arm() {
        onsetFrame.store(-1);
        armed_.store(true);
    }

    std::atomic<float> cyclePeak{0};      // both channels, latest cycle
    std::atomic<float> rightPeak{0};      // right channel, since construction
    std::atomic<int64_t> onsetFrame{-1};  // server frame time of the first loud sample once armed
    std::atomic<int64_t> frame{-1};       // server frame time of the latest cycle

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Listener*>(arg);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->in_[1], n));
        const int64_t frame = jack_last_frame_time(self->client_);
        float peak = 0, right = self->rightPeak.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n; ++i) {
            const float level = std::max(std::fabs(l[i]), std::fabs(r[i]));
            peak = std::max(peak, level);
            right = std::max(right, std::fabs(r[i]));
            if (level > kOnset && self->armed_.load(std::memory_order_relaxed)) {
                self->armed_.store(false, std::memory_order_relaxed);
                self->onsetFrame.store(frame + i, std::memory_order_relaxed);
            }
        }
        self->cyclePeak.store(peak, std::memory_order_relaxed);
        self->frame.store(frame, std::memory_order_relaxed);
        self->rightPeak.store(right, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::atomic<bool> armed_{false};
};

// The engine started on JACK with the built-in synth, and a listener on its output ports.
struct JackInstrument : ::testing::Test {
    JackMIDISender keys{"tavrel-keys"};
    Listener listener{"tavrel-ears"};
    std::unique_ptr<AudioEngine> engine;
    std::string destination;  // the full JACK name of the engine's MIDI port

    void SetUp() override {
        if (!keys.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        ASSERT_TRUE(listener.ok());
        const auto before = keys.midiInputPorts("Tavrel", "Tavrel");
        engine = std::make_unique<AudioEngine>(1.0, PlatformServices::system());
        for (const auto& info : engine->instrument()->availableInstruments()) {
            if (info.name == "Synth") {
                ASSERT_EQ(engine->instrument()->loadV2(info), std::nullopt);
            }
        }
        ASSERT_TRUE(engine->instrument()->isLoaded());
        ASSERT_TRUE(tavrel::testing::startEngine(*engine));
        ASSERT_TRUE(engine->hasRemoteIO());
        const auto input = audio::AudioSession::shared().currentInput();
        ASSERT_TRUE(input);
        ASSERT_EQ(input->kind, "jack");
        ASSERT_TRUE(engine->midiInput()->started());
        destination = addedName(before, keys.midiInputPorts("Tavrel", "Tavrel"));
        ASSERT_FALSE(destination.empty()) << "the engine's MIDI port is not in the JACK graph";
        const std::string client = destination.substr(0, destination.find(':'));
        ASSERT_TRUE(listener.connectFrom(client + ":out_1", 0));
        ASSERT_TRUE(listener.connectFrom(client + ":out_2", 1));
    }
    void TearDown() override {
        if (engine) engine->stop();
    }
    bool silent() {
        return pumpUntil([&] { return listener.cyclePeak.load() < kOnset; });
    }
    // Waits for `frames` of the server's clock, however slowly a loaded machine runs it.
    bool serverFrames(int64_t frames) {
        const int64_t from = listener.frame.load();
        return pumpUntil([&] { return listener.frame.load() >= from + frames; });
    }
};

}  // namespace

TEST_F(JackInstrument, NotesToTheDestinationComeOutOfTheOutputsAndIntoTheLoop) {
    ASSERT_TRUE(keys.connectTo(destination));
    const int period = engine->currentBufferFrames();

    // A few notes, each from silence: how many frames from the cycle that carried the note-on
    // to the first sample of it on Tavrel's output.
    std::vector<int64_t> latencies;
    for (int note = 0; note < 5; ++note) {
        ASSERT_TRUE(silent()) << "no silence before note " << note;
        ASSERT_TRUE(serverFrames(period));
        listener.arm();
        keys.send(0x90, static_cast<uint8_t>(57 + note), 127);
        ASSERT_TRUE(pumpUntil([&] { return listener.onsetFrame.load() >= 0; })) << "note " << note << " not heard";
        const int64_t latency = listener.onsetFrame.load() - keys.lastSentFrame();
        EXPECT_GE(latency, 0) << "sound before its note";
        latencies.push_back(latency);
        ASSERT_TRUE(serverFrames(2400));
        keys.send(0x80, static_cast<uint8_t>(57 + note), 0);
    }
    std::printf("[jack] MIDI to sound (frames, %d-frame periods at %.0f Hz):", period, engine->sampleRate());
    for (int64_t l : latencies) std::printf(" %lld", static_cast<long long>(l));
    std::printf("\n");
    EXPECT_GT(listener.rightPeak.load(), 0.01f);

    // Recorded like the microphone: a first take played on the synth.
    ASSERT_TRUE(silent());
    engine->setLayering(true);
    keys.send(0x90, 64, 127);
    ASSERT_TRUE(serverFrames(28800));
    keys.send(0x80, 64, 0);
    engine->setLayering(false);
    ASSERT_TRUE(serverFrames(14400));
    const int64_t loopFrames = engine->loopFrames();
    ASSERT_GT(loopFrames, 0);
    float taped = 0;
    for (int64_t f = 0; f < loopFrames; ++f) taped = std::max(taped, std::fabs(engine->tape().frameAt(f)[0]));
    EXPECT_GT(taped, 0.01f);
}

// A source that appears after the start is connected by the engine itself, with nobody
// connecting it, and is heard on the outputs.
TEST_F(JackInstrument, AnOrdinarySourceThatAppearsLaterIsHeard) {
    JackMIDISender source("tavrel-late-keys");
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(source.waitConnectedTo(destination)) << "the new source was not connected";
    ASSERT_TRUE(silent());
    listener.arm();
    source.send(0x93, 60, 127);  // channel 4: played on channel 1
    EXPECT_TRUE(pumpUntil([&] { return listener.onsetFrame.load() >= 0; }));
    source.send(0x83, 60, 0);
}
