/*
 * Starts a program from an argument vector and reports failure as text, an empty optional meaning
 * success. spawnProgram() either leaves the child's exit status to a detached thread or waits for
 * it itself; systemSpawner() wraps the form that does not wait.
 */
#include "platform/ui/Spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/log/Log.h"

extern char** environ;

namespace tavrel::ui {

std::optional<std::string> spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return "No program to start.";
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The array must end in a null pointer. Its other entries borrow the strings in argv, which
    // outlive the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
    // posix_spawnp returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        const std::string message = "Could not start " + argv[0] + ": " + std::strerror(rc);
        log::line("UI", message);
        return message;
    }
    if (!options.wait) {
        // Reaped off the main thread: an opener may stay until its program has the file.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return "Could not wait for " + argv[0] + ": " + std::strerror(errno);
    // A child ended by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return argv[0] + " failed.";
    return std::nullopt;
}

Spawner systemSpawner() {
    return [](const std::vector<std::string>& argv) { return spawnProgram(argv); };
}

}  // namespace tavrel::ui
