#include "platform/ui/OpenURL.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/log/Log.h"

extern char** environ;

namespace tavrel::ui {

namespace {
bool startsWith(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}
}  // namespace

std::optional<std::string> urlRefusal(std::string_view url) {
    if (url.empty()) return "The link is empty.";
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return "The link holds a control character.";
    if (!startsWith(url, "https://") && !startsWith(url, "http://") && !startsWith(url, "mailto:"))
        return "Only web and mail links can be opened.";
    return std::nullopt;
}

std::optional<std::string> openURL(std::string_view url, const OpenURLOptions& options) {
    if (auto refusal = urlRefusal(url)) return refusal;
    const std::string link(url);
    std::vector<char*> argv{const_cast<char*>(options.program.c_str()), const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, options.program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        const std::string message = "Could not start " + options.program + ": " + std::strerror(rc);
        log::line("UI", message);
        return message;
    }
    if (!options.wait) {
        // Reaped off the main thread: the opener may stay until the browser has the link.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return "Could not wait for " + options.program + ": " + std::strerror(errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return options.program + " could not open the link.";
    return std::nullopt;
}

}  // namespace tavrel::ui
