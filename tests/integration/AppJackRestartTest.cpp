// The app binary on a JACK server of the test's own, under an X display: the server is stopped for
// 5 s (longer than the app's start retries, so the app falls back to the null device) and started
// again under the same name. The app rejoins it as the one client "Tavrel" with its audio and MIDI
// ports, wired to the server's own ports again, and the noise fed to its inputs is heard at its
// outputs; the console says so in a few lines, without libasound's probe chatter. And the app,
// overdubbing a loop, through twenty quick stops and starts of its server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "JackClient.h"
#include "JackServer.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "Tavrel/library/SettingsKeys.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppProcess;

constexpr size_t kCapture = 24000;

// Waits for the app's client "Tavrel" to carry all its ports, then feeds noise to its inputs and
// listens to its outputs until it is heard; false when it never is. The listening client is
// closed on return, before the test touches the server again.
bool heardThroughTheApp(const AppProcess& app, const std::string& when) {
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

// What a shell command printed on its standard output.
std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    return text;
}

// A 16-bit stereo WAV at 48000 Hz holding `frames` frames of silence.
void writeSilentWAV(const fs::path& path, uint32_t frames) {
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = frames * 4;
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(data);
    const std::vector<char> zeros(data, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The app's loop as its outputs carry it: false when no cycle of `kCapture` frames reached
// `level` (RMS) within `looks` looks. With `feed`, the listening client feeds its
// noise to the app's inputs meanwhile. The client is closed on return.
bool loopHeard(const AppProcess& app, const std::string& when, bool feed, int looks = 40, double level = 0.05) {
    testing::JackTestClient ear("tavrel-loop-ear", kCapture, 48000 * 120);
    if (!ear.ok()) {
        ADD_FAILURE() << when << ": no JACK server for the listening client";
        return false;
    }
    const auto portsUp = [&] {
        for (const char* port : {"Tavrel:in_1", "Tavrel:in_2", "Tavrel:out_1", "Tavrel:out_2"})
            if (!jack_port_by_name(ear.client(), port)) return false;
        return true;
    };
    if (!testing::pumpUntil(portsUp, 60s)) {
        ADD_FAILURE() << when << ": the app's ports never appeared\n" << app.console();
        return false;
    }
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(ear.connect(ear.portName(true, c), "Tavrel:in_" + std::to_string(c + 1))) << when;
        EXPECT_TRUE(ear.connect("Tavrel:out_" + std::to_string(c + 1), ear.portName(false, c))) << when;
    }
    ear.feeding = feed;
    double rms = 0;
    for (int look = 0; look < looks && rms < level; ++look) {
        if (!ear.recordNext(kCapture)) break;
        double energy = 0;
        for (float v : ear.recorded(kCapture)) energy += static_cast<double>(v) * v;
        rms = std::sqrt(energy / kCapture);
    }
    ear.feeding = false;
    return rms >= level;
}

// Taps the face's record button in the app's window, found by the app's process id.
bool tapRecord(const AppProcess& app) {
    const std::string window =
        output("timeout 60 xdotool search --sync --pid " + std::to_string(app.pid()) + " --name '^Tavrel$' | head -1");
    if (window.empty()) return false;
    const std::string id = window.substr(0, window.find('\n'));
    const std::string geometry = output("xdotool getwindowgeometry --shell " + id);
    const auto value = [&](const std::string& key) {
        const size_t at = geometry.find(key + "=");
        return at == std::string::npos ? 0.0f : std::stof(geometry.substr(at + key.size() + 1));
    };
    const ui::Rect record = ContentViewLayout::at(ImVec2(value("WIDTH"), value("HEIGHT"))).record;
    const std::string click = "xdotool mousemove --window " + id + " " +
                              std::to_string(static_cast<int>(record.x + record.w / 2)) + " " +
                              std::to_string(static_cast<int>(record.y + record.h / 2)) +
                              " mousedown 1 sleep 0.2 mouseup 1";  // held over a few frames
    return std::system(click.c_str()) == 0;
}

// A JACK server name of the case's own, which the app inherits; a JACK call that blocks must not
// hang the run.
std::string serverOfItsOwn(const char* purpose) {
    alarm(280);
    const std::string name = testing::privateServerName(purpose);
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    return name;
}

TEST(AppJackRestart, TheAppIsHeardAgainAfterItsServerWasStoppedForFiveSeconds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    testing::JackServer server(serverOfItsOwn("app-rejoin"));
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    const fs::path root = testing::appRoot("app-rejoin");
    {
        defaults::UserDefaults seed(root / "config" / std::string(paths::kAppID) / "defaults.json");
        seed.set(keys::kMonitor, true);  // the input is heard at the outputs
    }

    AppProcess app(root);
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

// The app overdubs a loop while its JACK server is stopped (SIGTERM) and started again twenty
// times: each time the server ends within 10 s, the app rejoins it and the loop is heard again;
// at the end the app itself ends on SIGTERM within 10 s. A close of a dead client that hung
// the app would show in all three.
TEST(AppJackRestart, AnOverdubbingAppRejoinsItsServerTwentyTimesAndStillEndsOnSigterm) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    testing::JackServer server(serverOfItsOwn("app-overdub"));
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    const fs::path root = testing::appRoot("app-overdub");
    // A one-second silent take is the current project: what is heard of the loop later is what
    // the overdub put on it.
    const std::string id = "0F6B2C3D-4E5F-4A1B-9C8D-7E6F5A4B3C2D";
    const fs::path library = root / "data" / std::string(paths::kAppID) / "Documents" / "Library";
    fs::create_directories(library);
    writeSilentWAV(library / (id + ".wav"), 48000);
    std::string zeros = "0";
    for (int bin = 1; bin < 64; ++bin) zeros += ",0";
    std::ofstream(library / "index.json") << "[{\"id\": \"" << id
                                          << "\", \"title\": \"Take 1\", \"createdAt\": \"2026-01-01T10:00:00Z\", "
                                             "\"durationSec\": 1, \"sampleRate\": 48000, \"waveform\": ["
                                          << zeros << "], \"wavName\": \"" << id << ".wav\"}]";
    {
        defaults::UserDefaults seed(root / "config" / std::string(paths::kAppID) / "defaults.json");
        seed.set(keys::kMonitor, false);  // only the loop is heard at the outputs
        seed.set(keys::kCurrentProjectID, id);
        seed.set(TRWhatsNewStore::kKey, std::string("999.0.0"));  // no sheet over the face
    }

    AppProcess app(root);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(
        testing::pumpUntil([&] { return app.console().find("is loaded: 48000 frames") != std::string::npos; }, 60s))
        << app.console();
    ASSERT_TRUE(testing::pumpUntil(
        [&] { return app.console().find("[UI] window \"Tavrel\" is on screen") != std::string::npos; }, 60s))
        << app.console();
    ASSERT_FALSE(loopHeard(app, "before the overdub", false, 4)) << "the seeded loop is not silent";
    ASSERT_TRUE(tapRecord(app));
    ASSERT_TRUE(loopHeard(app, "overdubbing the fed noise", true)) << app.console();
    ASSERT_TRUE(loopHeard(app, "the overdubbed loop", false)) << app.console();

    for (int round = 1; round <= 20; ++round) {
        const std::string when = "round " + std::to_string(round);
        ASSERT_TRUE(server.stop()) << when << ": the server did not end on SIGTERM within 10 s";
        ASSERT_TRUE(app.running()) << when << "\n" << app.console();
        ASSERT_TRUE(server.start()) << when << ": jackd did not come back";
        ASSERT_TRUE(loopHeard(app, when, false)) << when << ": the loop is not heard after the rejoin\n"
                                                 << app.console();
    }
    EXPECT_TRUE(app.terminate(10s)) << "SIGTERM did not end the app within 10 s\n" << app.console();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tavrel
