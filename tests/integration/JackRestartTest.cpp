// A JACK server of this test's own is killed while the loop plays and started again: the
// engine reports the reset, the face says the server went away, the dead client is closed, the
// engine comes back on JACK within its retry schedule with audio and MIDI on one client again,
// the console's last audio line names the device, and the loop stays. A server that stays
// away longer than the retries leaves the engine on the null device, watching for it, and is
// rejoined when it returns.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "JackClient.h"
#include "JackServer.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/jack/JackClient.h"

using namespace tavrel;
using namespace std::chrono_literals;
using tavrel::testing::JackServer;
using tavrel::testing::pumpUntil;

namespace {

// Our client's ports on the server now: its MIDI port, and its audio ports when `audio`.
bool portsOnServer(bool audio) {
    jack_status_t status;
    jack_client_t* c = jack_client_open("tavrel-look", JackNoStartServer, &status);
    if (!c) return false;
    const std::string name = tavrel::testing::engineClientName();
    bool found = !name.empty();
    for (const char* port : {"Tavrel", "in_1", "in_2", "out_1", "out_2"}) {
        if (!audio && std::string(port) != "Tavrel") continue;
        found = found && jack_port_by_name(c, (name + ":" + port).c_str()) != nullptr;
    }
    jack_client_close(c);
    return found;
}

bool onJack() {
    const auto input = audio::AudioSession::shared().currentInput();
    return input && input->kind == "jack";
}

// Captures standard output for as long as it lives, and hands back what it caught however the
// test leaves (an ASSERT returns early): a failure never hides its own message.
class StdoutCapture {
public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (capturing_) std::printf("%s", release().c_str());
    }
    std::string release() {
        capturing_ = false;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool capturing_ = true;
};

}  // namespace

TEST(JackRestart, TheEngineComesBackAfterTheServerIsKilledAndRestarted) {
    alarm(90);  // a JACK call that blocks must not hang the run: SIGALRM ends the process
    const std::string name = tavrel::testing::privateServerName("restart");
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    JackServer server(name);
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    AudioEngine engine(1.0, PlatformServices::system());
    EngineTestAccess::tape(engine).ensure(48000, 1);
    for (int64_t i = 0; i < 48000; ++i) engine.tape().frameAt(i)[0] = static_cast<float>(i) / 48000.0f;
    EngineTestAccess::setLoopFrames(engine, 48000);
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    ASSERT_TRUE(onJack());
    ASSERT_TRUE(pumpUntil([&] { return engine.renderPasses() > 50; }));
    ASSERT_TRUE(portsOnServer(true));
    std::weak_ptr<jack::JackClient> first = audio::AudioSession::shared().jack().current();
    ASSERT_FALSE(first.expired());

    {
        StdoutCapture capture;
        server.kill(SIGKILL);
        // The stream dies with its server; the engine retries and waits for a real device, and the
        // face says from the first why nothing is heard.
        ASSERT_TRUE(pumpUntil([&] { return !engine.alive(); }));
        EXPECT_EQ(audioOutputNotice(engine.output(), engine.waitingForServer()),
                  "NO SOUND — the JACK server went away. Tavrel rejoins it as soon as it is back.");
        // Audio and MIDI both let go of the dead client, which is closed: no handle is left.
        ASSERT_TRUE(pumpUntil([&] { return first.expired() && jack::JackClient::unsettled() == 0; }))
            << "the dead server's client was never closed";
        ASSERT_TRUE(server.start());
        const bool back = pumpUntil([&] { return engine.alive() && onJack(); });
        const std::string log = capture.release();
        std::printf("%s", log.c_str());
        ASSERT_TRUE(back) << "not back on JACK within the retry schedule";
        EXPECT_NE(log.find("[Engine] audio server reset"), std::string::npos);
        // The console's last word on the audio device names the one that plays again.
        const size_t failed = log.rfind("[Engine] no audio device opened");
        const size_t using_ = log.rfind("[Audio] using JACK device");
        ASSERT_NE(using_, std::string::npos) << log;
        EXPECT_TRUE(failed == std::string::npos || failed < using_) << log;
        EXPECT_EQ(log.find("[Audio]", using_ + 1), std::string::npos) << log;
    }

    const uint64_t passes = engine.renderPasses();
    ASSERT_TRUE(pumpUntil([&] { return engine.renderPasses() > passes + 20; }));
    EXPECT_EQ(engine.loopFrames(), 48000);
    for (int64_t i : {0, 1, 24000, 47999})
        EXPECT_FLOAT_EQ(engine.tape().frameAt(i)[0], static_cast<float>(i) / 48000.0f);
    // MIDI input lost its server too; it comes back by itself, on the same one client.
    EXPECT_TRUE(pumpUntil([] { return portsOnServer(true); }));
    engine.stop();
}

TEST(JackRestart, AServerGoneLongerThanTheRetriesIsRejoinedWhenItReturns) {
    alarm(150);
    const std::string name = tavrel::testing::privateServerName("rejoin");
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    JackServer server(name);
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    AudioEngine engine(1.0, PlatformServices::system());
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_EQ(engine.output(), AudioEngine::Output::device);
    ASSERT_TRUE(pumpUntil([] { return portsOnServer(true); }));

    StdoutCapture capture;
    server.stop();  // as a performer restarting JACK does
    // Past the retries: the null device carries the loop on, and the engine watches.
    ASSERT_TRUE(pumpUntil([&] { return engine.output() == AudioEngine::Output::nullDevice; }, 60s));
    EXPECT_TRUE(engine.waitingForServer());
    // Retry with the server still away: back on the null device at once, still watching, silently.
    engine.retryAudioDevice();
    ASSERT_TRUE(pumpUntil([&] { return !engine.joiningServer(); }));
    EXPECT_EQ(engine.output(), AudioEngine::Output::nullDevice);
    EXPECT_TRUE(engine.waitingForServer());
    const uint64_t passes = engine.renderPasses();
    ASSERT_TRUE(pumpUntil([&] { return engine.renderPasses() > passes + 10; }));
    // Looking for the server says nothing while nobody answers.
    pumpUntil([] { return false; }, 3s);
    ASSERT_TRUE(server.start());
    const bool back = pumpUntil([&] { return engine.output() == AudioEngine::Output::device && onJack(); });
    const std::string log = capture.release();
    std::printf("%s", log.c_str());
    ASSERT_TRUE(back) << "never rejoined the server";
    EXPECT_FALSE(engine.waitingForServer());
    EXPECT_NE(log.find("[Engine] the JACK server is gone — playing to no device until it returns"), std::string::npos);
    EXPECT_NE(log.find("[Engine] the JACK server is back — rejoining it"), std::string::npos);
    const size_t gone = log.find("[Engine] the JACK server is gone");
    const std::string waiting = log.substr(gone, log.find("[Engine] the JACK server is back") - gone);
    EXPECT_EQ(waiting.find("[Engine]", 1), std::string::npos) << "one line while it waits: " << waiting;
    EXPECT_EQ(waiting.find("[Audio]"), std::string::npos) << "one line while it waits: " << waiting;

    // Audio and MIDI on one client again, wired to the server's own ports as at start.
    ASSERT_TRUE(pumpUntil([] { return portsOnServer(true); }));
    const std::string app = tavrel::testing::engineClientName();
    tavrel::testing::JackTestClient ear("tavrel-rejoin-ear", 48000);
    ASSERT_TRUE(ear.ok());
    jack_port_t* out1 = jack_port_by_name(ear.client(), (app + ":out_1").c_str());
    ASSERT_NE(out1, nullptr);
    EXPECT_TRUE(jack_port_connected_to(out1, "system:playback_1"));
    for (int c = 0; c < 2; ++c) ASSERT_TRUE(ear.connect(ear.portName(true, c), app + ":in_" + std::to_string(c + 1)));
    ASSERT_TRUE(ear.connect(app + ":out_1", ear.portName(false, 0)));
    ear.feeding = true;
    ASSERT_TRUE(ear.recordNext(48000));
    const std::vector<float> heard = ear.recorded(48000);
    double energy = 0;
    for (float v : heard) energy += static_cast<double>(v) * v;
    EXPECT_GT(std::sqrt(energy / heard.size()), 0.05) << "the input is not heard at the output";
    engine.stop();
}
