// Idle CPU of the app: launches the built app on the X display in $DISPLAY (start a private
// Xvfb first) as a first launch (fresh settings and data folders), lets it settle, then reads how
// much CPU time it takes and how many frames it runs and shows while nobody touches it; then the
// same with a loop playing (the record button pressed twice, two seconds apart, with xdotool).
//
//   Xvfb :150 -screen 0 1280x800x24 -nolisten tcp &
//   DISPLAY=:150 build/bench/app_idle_cpu [--benchmark_filter=...]
//
// $TAVREL_BIN overrides the app binary; $TAVREL_IDLE_SECONDS the measured span (default 10);
// $TAVREL_SETTLE_SECONDS the wait after the launch (default 5: the plug-in scan runs after the
// first frame; with hundreds of plug-ins installed give it longer, or set LV2_PATH).
// Counters: cpu_percent (whole process, % of one core), main_thread_cpu_percent (the UI loop),
// frames_run_per_s (frames ImGui laid out), frames_shown_per_s (frames sent to the GPU). A build
// from before the frame statistics dies of SIGUSR1: measure it with TAVREL_BENCH_NO_FRAMES=1.
// TAVREL_WHOLE_FRAMES=1 (passed on to the app) measures the path of displays that cannot copy part
// of a frame: every frame drawn whole and swapped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/BuildTree.h"
#include "tests/ChildEnvironment.h"

namespace {

namespace fs = std::filesystem;

// utime + stime in seconds from a /proc stat file; fields 14 and 15, after the ")" of the name.
double cpuSeconds(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string line;
    if (!std::getline(in, line)) return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double envSeconds(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atof(value) : fallback;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// The app in a fresh home with frame statistics on; its standard output is read on a thread.
class App {
public:
    bool start() {
        char name[] = "/tmp/tavrel-idle-XXXXXX";
        if (!::mkdtemp(name)) return false;
        home_ = name;
        const tavrel::testing::ChildEnvironment env(home_, {"TAVREL_FRAME_STATS=1"});
        const char* binEnv = std::getenv("TAVREL_BIN");
        const std::string bin = binEnv && *binEnv ? binEnv : tavrel::testing::inBuildTree(TAVREL_APP_BIN);
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
        const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, env.envp());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            return false;
        }
        reader_ = std::thread([this, fd = out[0]] {
            FILE* lines = fdopen(fd, "r");
            char buffer[1024];
            while (fgets(buffer, sizeof buffer, lines)) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(buffer);
            }
            fclose(lines);
        });
        return true;
    }
    ~App() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        std::error_code ignored;
        if (!home_.empty()) fs::remove_all(home_, ignored);
    }

    double processCpu() const { return cpuSeconds("/proc/" + std::to_string(pid_) + "/stat"); }
    double mainThreadCpu() const {
        return cpuSeconds("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/stat");
    }
    // Frames run and shown so far, asked with SIGUSR1; false when the app does not answer.
    bool frames(double& run, double& shown) {
        std::size_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = lines_.size();
        }
        kill(pid_, SIGUSR1);
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                for (std::size_t l = seen; l < lines_.size(); ++l) {
                    unsigned long long b = 0, s = 0;
                    if (std::sscanf(lines_[l].c_str(), "frames built %llu shown %llu", &b, &s) == 2) {
                        run = static_cast<double>(b);
                        shown = static_cast<double>(s);
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    fs::path home_;
    pid_t pid_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Measures `app` for the idle span and sets the counters.
void measure(benchmark::State& state, App& app) {
    const double seconds = envSeconds("TAVREL_IDLE_SECONDS", 10.0);
    const bool counted = !std::getenv("TAVREL_BENCH_NO_FRAMES");
    double run0 = 0, shown0 = 0, run1 = 0, shown1 = 0;
    const bool framesBefore = !counted || app.frames(run0, shown0);
    const double process0 = app.processCpu(), main0 = app.mainThreadCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double process1 = app.processCpu(), main1 = app.mainThreadCpu();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool framesAfter = !counted || app.frames(run1, shown1);
    if (process0 < 0 || process1 < 0 || !framesBefore || !framesAfter) {
        state.SkipWithError("the app exited before it was measured");
        return;
    }
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * (process1 - process0) / wall;
    state.counters["main_thread_cpu_percent"] = 100.0 * (main1 - main0) / wall;
    if (!counted) return;
    state.counters["frames_run_per_s"] = (run1 - run0) / wall;
    state.counters["frames_shown_per_s"] = (shown1 - shown0) / wall;
}

bool haveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("DISPLAY is not set: start a private Xvfb and export DISPLAY");
    return false;
}

void BM_AppIdleCpu(benchmark::State& state) {
    if (!haveDisplay(state)) return;
    for (auto _ : state) {
        App app;
        if (!app.start()) {
            state.SkipWithError("could not start the app");
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(envSeconds("TAVREL_SETTLE_SECONDS", 5)));
        measure(state, app);
    }
}
BENCHMARK(BM_AppIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A first take of two seconds of the input (the null device's silence without a sound server):
// the loop then plays, the playhead moves and the strip glows where it passes.
void BM_AppLoopPlayingCpu(benchmark::State& state) {
    if (!haveDisplay(state)) return;
    if (run("command -v xdotool >/dev/null") != 0) {
        state.SkipWithError("xdotool is not installed");
        return;
    }
    for (auto _ : state) {
        App app;
        if (!app.start()) {
            state.SkipWithError("could not start the app");
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(envSeconds("TAVREL_SETTLE_SECONDS", 5)));
        // The record button of the 1024 × 768 window, left of the transport.
        const std::string press =
            "xdotool search --sync --limit 1 --name '^Tavrel$' mousemove --window %1 233 248 click 1 >/dev/null";
        if (run(press) != 0) {
            state.SkipWithError("could not press record");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        run(press);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        measure(state, app);
    }
}
BENCHMARK(BM_AppLoopPlayingCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
