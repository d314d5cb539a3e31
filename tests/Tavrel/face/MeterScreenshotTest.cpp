// The input meter in the app's window moves with what reaches Tavrel's input ports: a window shot
// while jack_metro ticks into them differs over the "I" meter from one shot with nothing there.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "Screenshots.h"
#include "Tavrel/face/ContentView.h"

extern char** environ;

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// `compare -metric AE` over the input meter's rectangle of two shots: the pixels that differ.
long differingPixels(const fs::path& a, const fs::path& b, const ui::Rect& r) {
    char extract[64];
    std::snprintf(extract, sizeof extract, "%dx%d+%d+%d", static_cast<int>(r.w), static_cast<int>(r.h),
                  static_cast<int>(r.x), static_cast<int>(r.y));
    const std::string cmd =
        "compare -metric AE -extract " + std::string(extract) + " '" + a.string() + "' '" + b.string() + "' null: 2>&1";
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return -1;
    char text[128] = {};
    const bool read = std::fgets(text, sizeof text, out) != nullptr;
    pclose(out);
    return read ? std::atol(text) : -1;
}

// Until stopped, connects `from`'s output to both inputs of every Tavrel client as they appear:
// another test's app may be on the server too, and the shot's app comes up at its own pace.
void connectWhileShooting(jack_client_t* client, const std::string& from, std::atomic<bool>& stop,
                          std::atomic<int>& connections) {
    while (!stop) {
        const char** outs =
            jack_get_ports(client, ("^" + from + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        const char** ins = jack_get_ports(client, "^Tavrel[^:]*:in_[12]$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (outs && outs[0] && ins)
            for (const char** in = ins; *in; ++in)
                if (jack_connect(client, outs[0], *in) == 0) ++connections;
        if (outs) jack_free(outs);
        if (ins) jack_free(ins);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(MeterScreenshot, TheInputMeterShowsWhatJackMetroFeedsIn) {
    jack_status_t status;
    jack_client_t* client = jack_client_open("tavrel-meter-probe", JackNoStartServer, &status);
    if (!client) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    const std::string metroName = "tavrel-meter-metro-" + std::to_string(::getpid());
    const fs::path dir = fs::temp_directory_path() / metroName;
    fs::create_directories(dir);

    // Ten short beeps a second: the meter's 0.85 fall per period never empties it between them.
    pid_t metro = 0;
    const char* argv[] = {"jack_metro", "-n", metroName.c_str(), "-b", "600", "-D", "40", "-A", "0.8", nullptr};
    ASSERT_EQ(posix_spawnp(&metro, "jack_metro", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread connector(connectWhileShooting, client, metroName, std::ref(stop), std::ref(connections));
    fs::create_directories(dir / "with");
    testing::shoot(dir / "with.png", dir / "with", 3);
    stop = true;
    connector.join();
    EXPECT_GE(connections.load(), 2) << "jack_metro never reached Tavrel's inputs";

    testing::shoot(dir / "without.png", dir / "without", 1.5);
    const ui::Rect meter = ContentViewLayout::at(ImVec2(1024, 768)).inputMeter;
    EXPECT_GT(differingPixels(dir / "with.png", dir / "without.png", meter), 0);

    kill(metro, SIGTERM);
    waitpid(metro, nullptr, 0);
    jack_client_close(client);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
