#pragma once
// Opening a web link in the user's browser: `xdg-open` started with an argument vector through
// posix_spawn, never through a shell, so nothing in the link is read as a command.
//
// [x] http, https and mailto links; anything else is refused with a message
// [x] the child is reaped (waited for on a thread of its own unless the caller waits)
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::ui {

struct OpenURLOptions {
    std::string program = "xdg-open";  // found on PATH
    bool wait = false;                 // tests: wait for it and report a failing exit
};

// Why `url` may not be opened, or none when it may: not empty, no control characters, no leading
// "-" (it would be read as an option), and one of the schemes above.
std::optional<std::string> urlRefusal(std::string_view url);

// main thread. Returns an error message, or none when the opener started (and, waiting, exited 0).
std::optional<std::string> openURL(std::string_view url, const OpenURLOptions& options = {});

}  // namespace tavrel::ui
