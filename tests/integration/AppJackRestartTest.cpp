// The app binary on a JACK server of the test's own, under an X display: the server is stopped for
// 5 s (longer than the app's start retries, so the app falls back to the null device) and started
// again under the same name. The app rejoins it as the one client "Tavrel" with its audio and MIDI
// ports, wired to the server's own ports again, and the noise fed to its inputs is heard at its
// outputs; the console says so in a few lines, without libasound's probe chatter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildTree.h"
#include "JackClient.h"
#include "JackServer.h"
#include "Tavrel/face/SettingsKeys.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"
#include "tests/ChildEnvironment.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kCapture = 24000;

// The app binary with the test's folders, its console in `root`/app.log; killed when it goes.
class App {
public:
    explicit App(const fs::path& root) : log_(root / "app.log") {
        const testing::ChildEnvironment env(root, {"XDG_RUNTIME_DIR=" + (root / "run").string()}, true);
        std::string path = testing::inBuildTree(TAVREL_APP);
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, env.envp()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~App() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string console() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path log_;
    pid_t pid_ = 0;
};

// Waits for the app's client "Tavrel" to carry all its ports, then feeds noise to its inputs and
// listens to its outputs until it is heard; false when it never is. The listening client is
// closed on return, before the test touches the server again.
bool heardThroughTheApp(const App& app, const std::string& when) {
    testing::JackTestClient ear("tavrel-app-ear", kCapture, 48000 * 120);
    if (!ear.ok()) {
        ADD_FAILURE() << when << ": no JACK server for the listening client";
        return false;
    }
    const auto portsUp = [&] {
        for (const char* port : {"Tavrel:in_1", "Tavrel:in_2", "Tavrel:out_1", "Tavrel:out_2", "Tavrel:Tavrel"})
            if (!jack_port_by_name(ear.client(), port)) return false;
        return true;
    };
    if (!testing::pumpUntil(portsUp, 90s)) {
        ADD_FAILURE() << when << ": the app's ports never all appeared on one client\n" << app.console();
        return false;
    }
    // Its own wiring, made again by the app: outputs to the server's playback ports. The app
    // connects them once its ports are up, so the test waits for that too.
    EXPECT_TRUE(testing::pumpUntil(
        [&] { return jack_port_connected_to(jack_port_by_name(ear.client(), "Tavrel:out_1"), "system:playback_1"); },
        30s))
        << when;
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(ear.connect(ear.portName(true, c), "Tavrel:in_" + std::to_string(c + 1))) << when;
        EXPECT_TRUE(ear.connect("Tavrel:out_" + std::to_string(c + 1), ear.portName(false, c))) << when;
    }
    ear.feeding = true;
    double rms = 0;
    for (int attempt = 0; attempt < 60 && rms < 0.05; ++attempt) {
        if (!ear.recordNext(kCapture)) break;
        double energy = 0;
        for (float v : ear.recorded(kCapture)) energy += static_cast<double>(v) * v;
        rms = std::sqrt(energy / kCapture);
    }
    EXPECT_GT(rms, 0.05) << when << ": the fed noise is not heard at the app's outputs\n" << app.console();
    return rms > 0.05;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(AppJackRestart, TheAppIsHeardAgainAfterItsServerWasStoppedForFiveSeconds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    alarm(280);  // a JACK call that blocks must not hang the run
    const std::string name = testing::privateServerName("app-rejoin");
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);  // the app inherits it
    testing::JackServer server(name);
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    char dir[] = "/tmp/tavrel-app-rejoin-XXXXXX";
    const fs::path root = ::mkdtemp(dir);
    for (const char* sub : {"data", "config", "run"}) fs::create_directories(root / sub);
    ::chmod((root / "run").c_str(), 0700);
    {
        defaults::UserDefaults seed(root / "config" / std::string(paths::kAppID) / "defaults.json");
        seed.set(keys::kMonitor, true);  // the input is heard at the outputs
    }

    App app(root);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(heardThroughTheApp(app, "at start"));

    server.stop();
    std::this_thread::sleep_for(5s);  // the scenario itself: a server away for five seconds
    ASSERT_TRUE(app.running()) << app.console();
    ASSERT_TRUE(server.start()) << "jackd did not come back";
    EXPECT_TRUE(heardThroughTheApp(app, "after the server's return"));

    const std::string console = app.console();
    EXPECT_EQ(count(console, "[Audio] no audio device opened — using the null device"), 1u) << console;
    EXPECT_EQ(count(console, "[Engine] the JACK server is back — rejoining it"), 1u) << console;
    EXPECT_EQ(count(console, "ALSA lib"), 0u) << console;
    EXPECT_EQ(count(console, "RemoteIO"), 0u) << console;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tavrel
