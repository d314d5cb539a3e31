/*
 * Checks a link against a short list of schemes, then hands it to the opener program as a single
 * argument.
 */
#include "platform/ui/OpenURL.h"

#include <cctype>

#include "platform/ui/Spawn.h"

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
    // Read as unsigned, bytes of 0x80 and above (UTF-8) pass; as signed chars they would count as
    // below 0x20.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return "The link holds a control character.";
    if (!startsWith(url, "https://") && !startsWith(url, "http://") && !startsWith(url, "mailto:"))
        return "Only web and mail links can be opened.";
    return std::nullopt;
}

std::optional<std::string> openURL(std::string_view url, const OpenURLOptions& options) {
    if (auto refusal = urlRefusal(url)) return refusal;
    auto failed = spawnProgram({options.program, std::string(url)}, {.wait = options.wait});
    // A message starting with "Could not" goes back unchanged.
    if (failed && options.wait && failed->rfind("Could not", 0) != 0)
        return options.program + " could not open the link.";
    return failed;
}

}  // namespace tavrel::ui
