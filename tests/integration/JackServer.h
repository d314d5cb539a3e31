#pragma once
// A JACK server of a test's own on the dummy driver, which the test stops and starts again
// under the same name; and a server name that no other build tree uses.
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tavrel::testing {

using namespace std::chrono_literals;

// One name per build tree and `purpose`: a run that died reclaims its server's stale entry, and
// two trees never share a server.
inline std::string privateServerName(const std::string& purpose) {
    char exe[4096] = {};
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return "tavrel-" + purpose + "-" +
           std::to_string(std::hash<std::string>{}(std::string(exe, len > 0 ? len : 0)) % 100000);
}

class JackServer {
public:
    explicit JackServer(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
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
        // Asked from another process: an open in this one while a client of the process is dead
        // and unclosed makes libjack delete that client under its owner.
        for (int i = 0; i < 400; ++i) {
            if (answers()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Whether the server answers a client, asked by jack_lsp in a process of its own.
    bool answers() const {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("jack_lsp", "jack_lsp", nullptr);
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // SIGTERM, then SIGKILL after 10 s; true when the server ended on SIGTERM (or was not running).
    bool stop() {
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(SIGKILL);
        return false;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

}  // namespace tavrel::testing
