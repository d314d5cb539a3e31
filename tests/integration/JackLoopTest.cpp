// The engine on a real JACK server records a first take from its input ports and plays it
// back on its output ports as a loop.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/MIDIInput.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using namespace std::chrono_literals;
using tavrel::testing::correlation;
using tavrel::testing::engineClientName;
using tavrel::testing::pumpUntil;
using tavrel::testing::repeatsAt;

namespace {

// The best correlation of `window` against any stretch of `signal`.
double bestMatch(const float* window, size_t n, const std::vector<float>& signal, size_t signalFrames) {
    double best = 0;
    for (size_t off = 0; off + n <= signalFrames; ++off) best = std::max(best, correlation(window, &signal[off], n));
    return best;
}

// Every port of the server whose client is `client`, with its type.
std::vector<std::pair<std::string, std::string>> portsOfClient(jack_client_t* observer, const std::string& client) {
    std::vector<std::pair<std::string, std::string>> ports;
    if (const char** names = jack_get_ports(observer, ("^" + client + ":").c_str(), nullptr, 0)) {
        for (const char** p = names; *p; ++p) ports.emplace_back(*p, jack_port_type(jack_port_by_name(observer, *p)));
        jack_free(names);
    }
    return ports;
}

bool connected(jack_client_t* observer, const std::string& from, const std::string& to) {
    jack_port_t* port = jack_port_by_name(observer, from.c_str());
    return port && jack_port_connected_to(port, to.c_str());
}

}  // namespace

// Audio and MIDI share one client: its four audio ports and its MIDI port, under readable
// names, and no other client of ours (no MIDI client of its own, no watcher).
TEST(JackLoop, TheEngineIsOneClientWithReadablePortsConnectedToTheSystem) {
    tavrel::testing::JackTestClient probe("tavrel-probe");
    if (!probe.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    const std::vector<std::string> clientsBefore = [&] {
        std::vector<std::string> names;
        for (const auto& [port, type] : portsOfClient(probe.client(), "[^:]*")) names.push_back(port);
        return names;
    }();

    AudioEngine engine(1.0, PlatformServices::system());
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    ASSERT_TRUE(engine.midiInput()->started());
    const std::string name = engineClientName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.rfind("Tavrel", 0), 0u) << name;

    const auto ports = portsOfClient(probe.client(), name);
    const std::vector<std::pair<std::string, std::string>> expected{
        {name + ":Tavrel", JACK_DEFAULT_MIDI_TYPE}, {name + ":in_1", JACK_DEFAULT_AUDIO_TYPE},
        {name + ":in_2", JACK_DEFAULT_AUDIO_TYPE},  {name + ":out_1", JACK_DEFAULT_AUDIO_TYPE},
        {name + ":out_2", JACK_DEFAULT_AUDIO_TYPE},
    };
    auto sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);

    // Every port that appeared since the engine started is one of those five.
    std::vector<std::string> added;
    for (const auto& [port, type] : portsOfClient(probe.client(), "[^:]*"))
        if (std::find(clientsBefore.begin(), clientsBefore.end(), port) == clientsBefore.end()) added.push_back(port);
    EXPECT_EQ(added.size(), expected.size()) << "ports of another client of ours appeared";

    // As any JACK program: the first physical ports both ways.
    const char** playback =
        jack_get_ports(probe.client(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    const char** capture =
        jack_get_ports(probe.client(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    ASSERT_TRUE(playback && playback[0] && playback[1]) << "the dummy server has two playback ports";
    ASSERT_TRUE(capture && capture[0] && capture[1]) << "the dummy server has two capture ports";
    // The graph routes a new connection from the server's next period on: wait for it.
    EXPECT_TRUE(pumpUntil([&] { return connected(probe.client(), name + ":out_1", playback[0]); }));
    EXPECT_TRUE(pumpUntil([&] { return connected(probe.client(), name + ":out_2", playback[1]); }));
    EXPECT_TRUE(pumpUntil([&] { return connected(probe.client(), capture[0], name + ":in_1"); }));
    EXPECT_TRUE(pumpUntil([&] { return connected(probe.client(), capture[1], name + ":in_2"); }));
    const auto input = audio::AudioSession::shared().currentInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, (audio::InputPort{"jack:system", "system", "jack"}));
    jack_free(playback);
    jack_free(capture);

    // Stopped, the audio ports go and the MIDI port stays (notes still reach the instrument).
    engine.stop();
    EXPECT_EQ(portsOfClient(probe.client(), name),
              (std::vector<std::pair<std::string, std::string>>{{name + ":Tavrel", JACK_DEFAULT_MIDI_TYPE}}));
}

TEST(JackLoop, RecordsAFirstTakeFromItsInputsAndLoopsItOnItsOutputs) {
    tavrel::testing::JackTestClient probe("tavrel-probe");
    if (!probe.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";

    AudioEngine engine(1.0, PlatformServices::system());
    engine.setMonitorOn(false);  // the outputs carry only the loop
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    const auto input = audio::AudioSession::shared().currentInput();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->kind, "jack");
    std::printf("[jack] engine got device %s, %.0f Hz, %d frames per period\n", input->uid.c_str(), engine.sampleRate(),
                engine.currentBufferFrames());

    tavrel::testing::JackTestClient client("tavrel-feed");
    ASSERT_TRUE(client.ok());
    const std::string name = engineClientName();
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(client.connect(client.portName(true, c), name + ":in_" + std::to_string(c + 1)));
        ASSERT_TRUE(client.connect(name + ":out_" + std::to_string(c + 1), client.portName(false, c)));
    }

    // Timed in the server's frames (what the feeder has fed), not wall time: a loaded machine
    // runs the dummy driver's clock late.
    const double rate = engine.sampleRate();
    const size_t period = static_cast<size_t>(engine.currentBufferFrames());
    client.feeding = true;
    ASSERT_TRUE(client.waitFed(static_cast<size_t>(rate * 0.1)));
    const size_t onBefore = client.fedFrames.load();
    engine.setLayering(true);
    const size_t onAfter = client.fedFrames.load();
    ASSERT_TRUE(client.waitFed(onAfter + static_cast<size_t>(rate)));
    const size_t offBefore = client.fedFrames.load();
    engine.setLayering(false);
    const size_t offAfter = client.fedFrames.load();
    ASSERT_TRUE(client.waitFed(offAfter + static_cast<size_t>(rate * 0.3)));  // the fade-out tail settles
    client.feeding = false;

    // The take spans from the first pass after the start request to the first pass after the
    // stop request: a period either side of what the feeder's clock said around each request.
    const int64_t loopFrames = engine.loopFrames();
    EXPECT_GE(loopFrames, static_cast<int64_t>(offBefore) - static_cast<int64_t>(onAfter + 2 * period));
    EXPECT_LE(loopFrames, static_cast<int64_t>(offAfter + 2 * period) - static_cast<int64_t>(onBefore));

    client.capturing = true;
    ASSERT_TRUE(pumpUntil([&] { return client.capturedFrames.load() >= client.captured.size(); }));
    const float* out = client.captured.data();
    const size_t n = client.captured.size();

    // The output repeats with the loop's length, and not with another. Judged window by window,
    // allowing whole periods of slip: on a loaded machine the server may skip a late client's
    // cycle, which moves everything after it by a period.
    const size_t L = static_cast<size_t>(loopFrames);
    ASSERT_LT(L + 4 * period, n / 2);
    int repeating = 0, shifted = 0, windows = 0;
    for (size_t w = 0; w + L + 4 * period + 2048 < n; w += 2048, ++windows) {
        repeating += repeatsAt(out, w, L, period);
        shifted += repeatsAt(out, w, L + period / 2, period);
    }
    EXPECT_GE(repeating, windows * 8 / 10) << "of " << windows;
    EXPECT_LE(shifted, windows / 10) << "of " << windows;

    // ...and what repeats is the noise that was fed in. A window may straddle the loop's seam or
    // a cycle the loaded server skipped while recording, so short windows are judged and most,
    // not all, must match (512 frames of noise match a wrong stretch with about 0.05).
    int matches = 0;
    for (int w = 0; w < 12; ++w) {
        const float* window = out + 1000 + w * (L / 12);
        const double best = bestMatch(window, 512, client.fed, client.fedFrames.load());
        matches += best > 0.9;
    }
    std::printf("[jack] %d of 12 windows match the fed noise\n", matches);
    EXPECT_GE(matches, 8) << "of 12";
    engine.stop();
}
