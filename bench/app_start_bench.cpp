// App start to the first rendered frame: spawns the built app on the X display in $DISPLAY with
// TAVREL_EXIT_AFTER_FIRST_FRAME=1, times from the spawn to the line it prints once its first frame
// is on the window (swapped, or copied where the display copies part of a frame), and lets it
// quit. Fresh settings and data folders each run, so every start is a first launch. The goal is
// under half a second of wall and CPU time and 150 MiB resident. Beside it the floor: a bare SDL
// window with the same GL context (gl_first_frame); interleave the two so that both see the same
// load.
//
//   Xvfb :150 -screen 0 1280x800x24 -nolisten tcp &
//   DISPLAY=:150 build/bench/app_start_bench --benchmark_enable_random_interleaving=true
//
// $TAVREL_BIN overrides the app binary. Counters, from the line the program prints at its first
// swap: in_process_ms (from its statics to the swap, without exec and loading), cpu_ms (CPU time of
// all its threads by then), resident_mib (VmRSS then).
//
// BM_AppStartWithTwentyMinuteTake starts the app with a current take of 20 minutes (16-bit stereo
// at 48000 Hz, 230 MB of real data written once per run and linked into each fresh data folder):
// the goal is the same as without one, since the take loads after the first frame.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/BuildTree.h"
#include "tests/ChildEnvironment.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/tavrel-start-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A 20-minute take in a folder of its own, written once: each start links it into its library.
const fs::path& twentyMinuteTake() {
    static TempDir dir;
    static const fs::path wav = [] {
        const fs::path path = dir.path / "take.wav";
        const uint32_t frames = 20 * 60 * 48000, data = frames * 4;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        auto le32 = [f](uint32_t v) {
            const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
            std::fwrite(b, 1, 4, f);
        };
        std::fputs("RIFF", f);
        le32(36 + data);
        std::fputs("WAVEfmt ", f);
        le32(16);
        std::fwrite("\x01\x00\x02\x00", 1, 4, f);
        le32(48000);
        le32(192000);
        std::fwrite("\x04\x00\x10\x00", 1, 4, f);
        std::fputs("data", f);
        le32(data);
        // A slow saw on both sides: real pages on disk, not a sparse file's holes.
        std::vector<int16_t> block(2 * 48000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
        for (uint32_t done = 0; done < frames; done += 48000) std::fwrite(block.data(), 2, block.size(), f);
        std::fclose(f);
        return path;
    }();
    return wav;
}

// The current project of a fresh home is a take holding `wav`.
void seedCurrentTake(const fs::path& home, const fs::path& wav) {
    const std::string id = "5B1E7C2A-3D4F-4A6B-8C9D-0E1F2A3B4C5D";
    const fs::path library = home / "data" / "app.quorvane.tavrel" / "Documents" / "Library";
    fs::create_directories(library);
    fs::create_directories(home / "config" / "app.quorvane.tavrel");
    std::ofstream(home / "config" / "app.quorvane.tavrel" / "defaults.json")
        << "{\"tavrel.currentProjectID\": \"" << id << "\"}";
    std::string waveform = "0";
    for (int i = 1; i < 64; ++i) waveform += ",0";
    std::ofstream(library / "index.json") << "[{\"id\": \"" << id
                                          << "\", \"title\": \"Take 1\", \"createdAt\": \"2026-01-01T10:00:00Z\", "
                                             "\"durationSec\": 1200, \"sampleRate\": 48000, \"waveform\": ["
                                          << waveform << "], \"wavName\": \"" << id << ".wav\"}]";
    fs::create_hard_link(wav, library / (id + ".wav"));
}

void startToFirstFrame(benchmark::State& state, const std::string& bin, const fs::path* take = nullptr) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY is not set: start a private Xvfb and export DISPLAY");
        return;
    }
    const std::string marker = "first frame swapped after ";

    for (auto _ : state) {
        TempDir home;
        if (take) seedCurrentTake(home.path, *take);
        const tavrel::testing::ChildEnvironment env(home.path, {"TAVREL_EXIT_AFTER_FIRST_FRAME=1"});
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
        pid_t pid = 0;
        const auto start = std::chrono::steady_clock::now();
        const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, env.envp());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            state.SkipWithError(("could not start " + bin).c_str());
            return;
        }
        // Read the app's lines until the marker; the end of the pipe means it never drew.
        FILE* lines = fdopen(out[0], "r");
        double seconds = -1, inProcessMs = -1, cpuMs = -1, residentKiB = -1;
        char buffer[1024];
        while (fgets(buffer, sizeof buffer, lines)) {
            const std::string line = buffer;
            if (const auto at = line.find(marker); at != std::string::npos) {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                inProcessMs = std::atof(line.c_str() + at + marker.size());
                if (const auto cpu = line.find("cpu ", at); cpu != std::string::npos)
                    cpuMs = std::atof(line.c_str() + cpu + 4);
                if (const auto rss = line.find("resident ", at); rss != std::string::npos)
                    residentKiB = std::atof(line.c_str() + rss + 9);
            }
        }
        fclose(lines);  // drained: the app has closed its end
        int status = 0;
        waitpid(pid, &status, 0);
        if (seconds < 0) {
            state.SkipWithError("the app exited without drawing a frame");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["in_process_ms"] = inProcessMs;
        state.counters["cpu_ms"] = cpuMs;
        state.counters["resident_mib"] = residentKiB / 1024.0;
    }
}

void BM_AppStartToFirstFrame(benchmark::State& state) {
    const char* binEnv = std::getenv("TAVREL_BIN");
    startToFirstFrame(state, binEnv && *binEnv ? binEnv : tavrel::testing::inBuildTree(TAVREL_APP_BIN));
}

void BM_AppStartWithTwentyMinuteTake(benchmark::State& state) {
    const char* binEnv = std::getenv("TAVREL_BIN");
    startToFirstFrame(state, binEnv && *binEnv ? binEnv : tavrel::testing::inBuildTree(TAVREL_APP_BIN),
                      &twentyMinuteTake());
}

void BM_BareGLWindowFirstFrame(benchmark::State& state) {
    startToFirstFrame(state, tavrel::testing::inBuildTree(TAVREL_FLOOR_BIN));
}

BENCHMARK(BM_AppStartToFirstFrame)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppStartWithTwentyMinuteTake)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGLWindowFirstFrame)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
