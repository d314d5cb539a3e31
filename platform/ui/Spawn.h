#pragma once
// Starting an outside program (the desktop's opener) with an argument vector through
// posix_spawnp, never through a shell: a file or link name is one argument, whatever it holds.
//
// [x] the program found on PATH; the child is reaped on a thread of its own unless waited for
// [x] a Spawner value, so screens take it as a service and tests record what would have run
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::ui {

// Runs argv[0] with `argv`; returns an error message, or none when the program started (and,
// when the spawner waits, exited 0). main thread.
using Spawner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

struct SpawnOptions {
    bool wait = false;  // tests: wait for the child and report a failing exit
};

std::optional<std::string> spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// The real spawner: spawnProgram without waiting.
Spawner systemSpawner();

}  // namespace tavrel::ui
