/*
 * Picks each base folder from the test root when one is set, else from an absolute XDG variable,
 * else from a default under the home directory. The data, config and cache getters only compute a
 * path, while the folder getters built on them also create what they return. The temporary
 * directory is held to stricter ownership and access checks than the rest. The test root is the
 * one piece of shared state and is read afresh on each call.
 */
#include "platform/paths/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/log/Log.h"

namespace tavrel::paths {

namespace fs = std::filesystem;

namespace {

std::mutex rootMutex;
fs::path testRoot;  // guarded by rootMutex

// Hands out a copy, so callers build paths after the lock is released.
std::optional<fs::path> root() {
    std::lock_guard lock(rootMutex);
    if (testRoot.empty()) return std::nullopt;
    return testRoot;
}

void report(const std::string& line) { log::line("Paths", line); }

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// An XDG variable counts only when it holds an absolute path, as the XDG rules say.
fs::path xdgDirectory(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return homeDirectory() / fallbackUnderHome;
}

bool ensureDirectory(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (!error && fs::is_directory(dir, error)) return true;
    report("cannot create " + dir.string() + ": " + (error ? error.message() : "not a directory"));
    return false;
}

// The directory must be ours alone: a directory (not a symlink to one) owned by us, with no
// access for anyone else. A foreign or linked one may be a trap laid by another user.
bool ensurePrivateDirectory(const fs::path& dir) {
    // Creates one level only, so the parent must exist. An existing entry is not a failure yet:
    // the checks below decide whether it is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        report("cannot create " + dir.string() + ": " + std::strerror(errno));
        return false;
    }
    struct stat info {};
    // lstat does not follow a link, so a symlink fails the directory test even when it points to a
    // folder this user owns.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        report("refusing temporary directory " + dir.string() + ": not a directory owned by this user");
        return false;
    }
    // 077 selects the group and other bits: 0755 leaves 055 and triggers the chmod, 0700 leaves 0
    // and is kept as it is.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        report("cannot make " + dir.string() + " private: " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool isSingleComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

fs::path dataHome() {
    if (auto r = root()) return *r / "data";
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

fs::path configHome() {
    if (auto r = root()) return *r / "config";
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

fs::path cacheHome() {
    if (auto r = root()) return *r / "cache";
    return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

fs::path documentsDirectory() {
    fs::path dir = dataHome() / kAppID / "Documents";
    // A failure is only reported; the path is returned all the same.
    ensureDirectory(dir);
    return dir;
}

fs::path preferencesDirectory() {
    fs::path dir = configHome() / kAppID;
    ensureDirectory(dir);
    return dir;
}

std::optional<fs::path> appGroupContainer(std::string_view groupID) {
    // Must come before the join: an absolute right-hand side would replace the whole path, and
    // ".." would climb out of the folder.
    if (!isSingleComponent(groupID)) return std::nullopt;
    fs::path dir = dataHome() / "quorvane" / groupID;
    if (!ensureDirectory(dir)) return std::nullopt;
    return dir;
}

std::optional<fs::path> temporaryDirectory() {
    fs::path dir;
    if (auto r = root()) {
        // The root may not exist yet, and the private directory's mkdir makes no parents.
        if (!ensureDirectory(*r)) return std::nullopt;
        dir = *r / "tmp";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
               runtime && runtime[0] == '/' && fs::is_directory(runtime)) {
        dir = fs::path(runtime) / kAppID;
    } else {
        // The user id keeps users apart in the shared /tmp: id 1000 gets /tmp/tavrel-1000.
        dir = fs::path("/tmp") / ("tavrel-" + std::to_string(::geteuid()));
    }
    if (!ensurePrivateDirectory(dir)) return std::nullopt;
    return dir;
}

void setRootForTesting(const fs::path& newRoot) {
    std::lock_guard lock(rootMutex);
    testRoot = newRoot;
}

std::filesystem::path corruptAsideName(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.string() + ".corrupt-" + stamp;
    std::filesystem::path candidate = base;
    std::error_code error;
    // Runs only when the plain name is taken, so numbering starts at 2. If the existence check
    // itself fails it returns false, which ends the loop with the current candidate.
    for (int n = 2; std::filesystem::exists(candidate, error); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace tavrel::paths
