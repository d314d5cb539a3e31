// A JACK server of this test's own is killed while the loop plays and started again: the
// engine reports the reset, closes the dead client, comes back on JACK within its retry
// schedule with audio and MIDI on one client again, and the loop stays.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using namespace std::chrono_literals;
using tavrel::testing::pumpUntil;

namespace {

class JackServer {
public:
    explicit JackServer(std::string name) : name_(std::move(name)) {}
    // A server killed outright stays in JACK's registry of servers, which has room for only a
    // few and frees a stale entry only for a server of the same name: end it cleanly.
    ~JackServer() { stop(); }

    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with this process however it ends (a crash, the watchdog).
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
            setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            // Synchronous, like the servers scripts/with-servers starts: a late client is waited for.
            execlp("jackd", "jackd", "-S", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            jack_status_t status;
            if (jack_client_t* c = jack_client_open("tavrel-wait", JackNoStartServer, &status)) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(SIGKILL);
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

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
    // One name per build tree: a run that died reclaims its server's stale entry, and two
    // trees never share a server.
    char exe[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string name =
        "tavrel-restart-" + std::to_string(std::hash<std::string>{}(std::string(exe, len > 0 ? len : 0)) % 100000);
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    JackServer server(name);
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    AudioEngine engine(1.0, PlatformServices::system());
    EngineTestAccess::tape(engine).ensure(48000, 1);
    for (int64_t i = 0; i < 48000; ++i) engine.tape().frameAt(i)[0] = static_cast<float>(i) / 48000.0f;
    EngineTestAccess::setLoopFrames(engine, 48000);
    engine.start();
    ASSERT_TRUE(engine.hasRemoteIO());
    ASSERT_TRUE(onJack());
    ASSERT_TRUE(pumpUntil([&] { return engine.renderPasses() > 50; }));
    ASSERT_TRUE(portsOnServer(true));
    std::weak_ptr<jack::JackClient> first = audio::AudioSession::shared().jack().current();
    ASSERT_FALSE(first.expired());

    {
        StdoutCapture capture;
        server.kill(SIGKILL);
        // The stream dies with its server; the engine retries and waits for a real device.
        ASSERT_TRUE(pumpUntil([&] { return !engine.alive(); }));
        // Audio and MIDI both let go of the dead client, which is closed: no handle is left.
        ASSERT_TRUE(pumpUntil([&] { return first.expired(); })) << "the dead server's client was never closed";
        ASSERT_TRUE(server.start());
        const bool back = pumpUntil([&] { return engine.alive() && onJack(); });
        const std::string log = capture.release();
        std::printf("%s", log.c_str());
        ASSERT_TRUE(back) << "not back on JACK within the retry schedule";
        EXPECT_NE(log.find("[Engine] audio server reset"), std::string::npos);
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
