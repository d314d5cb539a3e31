// Installed LV2 instruments that take a host down when it makes or frees them carelessly, loaded
// through the instrument host as the picker loads them. Each load runs in a child process under
// a watchdog, so a hang fails the case instead of stalling the run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "InputFXHarness.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "platform/services/PlatformServices.h"
#include "platform/units/Lv2Catalog.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

struct Way {
    // As in a process with no X display (the child's environment loses it).
    bool headless = false;
    // Plays in time until the note sounds and the threads the plug-in started are idle, then
    // unloads. padthv1 builds its wave tables on a thread of its own from instantiation on (and
    // again when its first run reads the ports), and a cleanup meanwhile frees them under that
    // thread (SIGSEGV there, in jalv too): no host can make that early unload safe.
    bool untilSound = false;
};

// This process's threads, by id, with their scheduler state ('R' running or runnable).
std::map<std::string, char> threadStates() {
    std::map<std::string, char> states;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size())
            states[task.path().filename().string()] = line[close + 2];
    }
    return states;
}

// Whether every thread started since `before` (the plug-in's own among them) waits rather than
// computes, in three looks in a row: a table build shows as running or runnable throughout.
bool newThreadsIdle(const std::map<std::string, char>& before, int& idleLooks) {
    const std::string self = std::to_string(::gettid());
    bool idle = true;
    for (const auto& [tid, state] : threadStates())
        if (tid != self && !before.count(tid) && state == 'R') idle = false;
    idleLooks = idle ? idleLooks + 1 : 0;
    return idleLooks >= 3;
}

// Loads `uri` into a fresh host, plays it, unloads it and loads it again. 0 when both loads
// worked; otherwise a code that names the step.
int loadTwice(const std::string& uri, Way way) {
    if (way.headless) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        units::preparePluginToolkits();  // as the app's main does
    }
    tavrel::testing::loadInstalledPlugins();
    std::optional<units::AudioComponentDescription> description;
    for (const auto& p : units::Lv2World::shared().plugins())
        if (p.uri == uri) description = p.record.description;
    if (!description) return 10;
    auto host = std::make_shared<InstrumentHost>(4096, PlatformServices::system().components);
    host->nominalFrames = 256;
    tavrel::testing::PumpedQueue queue;
    std::optional<InstrumentHost::ComponentInfo> info;
    for (const auto& i : host->availableInstruments())
        if (i.componentDescription == *description) info = i;
    if (!info) return 11;
    for (int round = 0; round < 2; ++round) {
        const auto threadsBefore = threadStates();
        std::optional<std::optional<std::string>> result;
        host->load(*info, queue.poster(), [&](std::optional<std::string> m) { result = std::move(m); });
        if (!queue.pumpUntil([&] { return result.has_value(); })) return 20 + round;
        if (*result) {
            std::fprintf(stderr, "load %d failed: %s\n", round + 1, (*result)->c_str());
            return 30 + round;
        }
        std::vector<float> l(256), r(256);
        host->sendMIDI(0x90, 60, 100);
        bool sounded = false, settled = false;
        int idleLooks = 0;
        for (int block = 0; block < 40 || (way.untilSound && !(sounded && settled)); ++block) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            host->render(256, l.data(), r.data());
            for (size_t i = 0; i < l.size(); ++i) {
                if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return 40 + round;
                sounded |= std::fabs(l[i]) > 1e-4f || std::fabs(r[i]) > 1e-4f;
            }
            if (!way.untilSound) continue;
            if (sounded) settled = newThreadsIdle(threadsBefore, idleLooks);
            std::this_thread::sleep_for(5333us);  // a block's time: the plug-in's thread works meanwhile
            if (block % 47 == 46) {  // a note every quarter second: one played before the tables stays silent
                host->sendMIDI(0x80, 60, 0);
                host->sendMIDI(0x90, 60, 100);
            }
        }
        host->sendMIDI(0x80, 60, 0);
        host->unload();
    }
    return 0;
}

struct Outcome {
    bool finished = false;
    int code = -1;
    std::string log;
};

// Runs loadTwice(uri) in a child; kills it when it has not finished within `limit`.
Outcome underWatchdog(const std::string& uri, std::chrono::seconds limit, Way way = {}) {
    char path[] = "/tmp/tavrel-instrument-XXXXXX";
    const int logFile = ::mkstemp(path);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(logFile, 2);
        std::fflush(stdout);
        ::_exit(loadTwice(uri, way));
    }
    Outcome outcome;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            outcome.finished = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (!outcome.finished) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    } else {
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    outcome.log = text.str();
    ::close(logFile);
    ::unlink(path);
    return outcome;
}

// a-fluidsynth's second instantiation deadlocked in libinstpatch's g_once_init_enter: lilv had
// closed the library with its first instance, and the library loaded again found its GLib types
// still registered.
TEST(InstrumentPlugins, AFluidsynthLoadsTwiceWithinABoundedWait) {
    // Generous: it bounds a hang; a healthy run takes seconds.
    const Outcome outcome = underWatchdog("urn:ardour:a-fluidsynth", 120s);
    ASSERT_TRUE(outcome.finished) << "still loading after 120 s: hung\n" << outcome.log;
    ASSERT_NE(outcome.code, 10) << "ardour-lv2-plugins is not installed (scripts/packages/fxstate.txt)";
    EXPECT_EQ(outcome.code, 0) << outcome.log;
}

// padthv1 makes a QApplication as it is instantiated; with no X display Qt ended the process
// there (in jalv as well). Qt now falls back to drawing offscreen, and the instrument loads,
// plays, unloads and loads again.
TEST(InstrumentPlugins, AQtInstrumentLoadsTwiceWithoutADisplay) {
    const Outcome outcome =
        underWatchdog("http://padthv1.sourceforge.net/lv2", 120s, {.headless = true, .untilSound = true});
    ASSERT_TRUE(outcome.finished) << "still loading, or silent, after 120 s\n" << outcome.log;
    ASSERT_NE(outcome.code, 10) << "padthv1-lv2 is not installed (scripts/packages/fxstate.txt)";
    EXPECT_EQ(outcome.code, 0) << outcome.log;
}

// A new period reaches a loaded instrument: it is rebuilt for it and goes on playing.
TEST(InstrumentPlugins, ANewPeriodRebuildsTheLoadedInstrumentWhichKeepsPlaying) {
    tavrel::testing::loadInstalledPlugins();
    auto host = std::make_shared<InstrumentHost>(4096, PlatformServices::system().components);
    host->setNominalFrames(256);
    std::optional<InstrumentHost::ComponentInfo> piano;
    for (const auto& i : host->availableInstruments())
        if (i.name == "MDA Piano") piano = i;
    ASSERT_TRUE(piano) << "mda-lv2 (scripts/packages/audio.txt) provides MDA Piano";
    tavrel::testing::PumpedQueue queue;
    std::optional<std::optional<std::string>> result;
    host->load(*piano, queue.poster(), [&](std::optional<std::string> m) { result = std::move(m); });
    ASSERT_TRUE(queue.pumpUntil([&] { return result.has_value(); }));
    ASSERT_EQ(*result, std::nullopt);
    const auto peakOfANote = [&] {
        std::vector<float> l(256), r(256);
        float peak = 0;
        host->sendMIDI(0x90, 60, 100);
        for (int block = 0; block < 40; ++block) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            host->render(256, l.data(), r.data());
            for (float v : l) peak = std::max(peak, std::fabs(v));
        }
        host->sendMIDI(0x80, 60, 0);
        return peak;
    };
    EXPECT_GT(peakOfANote(), 0.01f);
    const auto unit = host->unit();
    host->setNominalFrames(1024);
    EXPECT_TRUE(host->isLoaded());
    EXPECT_EQ(host->unit(), unit) << "the same unit, rebuilt in place";
    EXPECT_TRUE(unit->renderResourcesAllocated());
    EXPECT_GT(peakOfANote(), 0.01f);
    EXPECT_EQ(host->renderErrors.load(), 0u);
}

}  // namespace
