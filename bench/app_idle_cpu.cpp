// Idle CPU of the app: launches the built app on the X display in $DISPLAY (start a private
// Xvfb first), lets it settle, then reads how much CPU time it takes while nobody touches it.
//
//   Xvfb :150 -screen 0 1280x800x24 -nolisten tcp &
//   DISPLAY=:150 build/bench/app_idle_cpu [--benchmark_filter=...]
//
// $TAVREL_BIN overrides the app binary; $TAVREL_IDLE_SECONDS the measured span (default 10).
// Counters: cpu_percent (whole process, % of one core) and main_thread_cpu_percent (the UI loop).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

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

void BM_AppIdleCpu(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY is not set: start a private Xvfb and export DISPLAY");
        return;
    }
    const char* binEnv = std::getenv("TAVREL_BIN");
    const std::string bin = binEnv && *binEnv ? binEnv : TAVREL_APP_BIN;
    const char* secondsEnv = std::getenv("TAVREL_IDLE_SECONDS");
    const double seconds = secondsEnv ? std::atof(secondsEnv) : 10.0;

    for (auto _ : state) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            state.SkipWithError(("could not start " + bin).c_str());
            return;
        }
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        const std::string mainStat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
        std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up and first frames
        const double process0 = cpuSeconds(stat), main0 = cpuSeconds(mainStat);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double process1 = cpuSeconds(stat), main1 = cpuSeconds(mainStat);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (process0 < 0 || process1 < 0) {
            state.SkipWithError("the app exited before it was measured");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * (process1 - process0) / wall;
        state.counters["main_thread_cpu_percent"] = 100.0 * (main1 - main0) / wall;
    }
}
BENCHMARK(BM_AppIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
