#pragma once
// The app binary (TAVREL_APP, set by the test's target) started with a test's folders under
// `root`, its console in a file there, and ended by the test only: killed when it goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildTree.h"
#include "tests/ChildEnvironment.h"

namespace tavrel::testing {

// A new folder /tmp/tavrel-`purpose`-XXXXXX for an app's data, config and run folders (the run
// folder private, as XDG_RUNTIME_DIR must be); the test removes it.
inline std::filesystem::path appRoot(const std::string& purpose) {
    std::string name = "/tmp/tavrel-" + purpose + "-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(name.data());
    for (const char* dir : {"data", "config", "run"}) std::filesystem::create_directories(root / dir);
    ::chmod((root / "run").c_str(), 0700);
    return root;
}

class AppProcess {
public:
    // The console goes to `logName` in `root` (appended); `extraEnv` ("NAME=value") is added to
    // the test's own environment.
    explicit AppProcess(const std::filesystem::path& root, const std::string& logName = "app.log",
                        const std::vector<std::string>& extraEnv = {})
        : log_(root / logName) {
        std::vector<std::string> set{"XDG_RUNTIME_DIR=" + (root / "run").string()};
        set.insert(set.end(), extraEnv.begin(), extraEnv.end());
        const ChildEnvironment env(root, set, true);
        std::string path = inBuildTree(TAVREL_APP);
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, env.envp()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~AppProcess() { end(SIGKILL); }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the spawn worked (the process may have ended since).
    bool started() const { return pid_ > 0; }
    // Whether the process runs now; one that has ended is reaped.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string console() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Whether the console holds `text` now.
    bool said(const std::string& text) const { return console().find(text) != std::string::npos; }
    // Waits (checking every 5 ms, at most `limit`) for the console to hold `text` while the app
    // runs; whether it does.
    bool waitSaid(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!said(text) && running()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return said(text);
    }
    // Sends `signal` and waits (at most `limit`; a quit that hangs is killed) for the process to
    // end; its exit status, 128 + signal when killed.
    int end(int signal, std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = 0;
        pid_t ended = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Sends SIGTERM; true when the app ended within `limit` (else it is killed when it goes).
    bool terminate(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = 0;
};

}  // namespace tavrel::testing
