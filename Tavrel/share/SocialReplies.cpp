/*
 * Reads the few needed fields out of server replies and checks them before they become addresses
 * or messages. A body goes through replyObject() first, so the readers can look up fields without
 * handling parse errors. For a sign-in address the path runs from the DID of a handle resolution,
 * through didDocumentURL(), to the service list of the fetched document. A field that is absent or
 * of the wrong type gives an empty result or a failure text, not an exception.
 */
#include "Tavrel/share/SocialReplies.h"

#include "platform/codec/StrictJSON.h"
#include "platform/net/UrlText.h"

namespace tavrel::share {
namespace {

bool isDIDChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '%' || c == '-';
}

// Letters, digits and hyphens in labels of 1 to 63 characters, joined by single dots. "a..b", ".a"
// and "a." are refused because each has an empty label.
bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    size_t labelLength = 0;
    for (char c : host) {
        if (c == '.') {
            if (labelLength == 0) return false;
            labelLength = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            if (++labelLength > 63) return false;
        } else {
            return false;
        }
    }
    return labelLength > 0;
}

bool isPort(std::string_view digits) {
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

nlohmann::json replyObject(std::string_view body) {
    try {
        nlohmann::json parsed = strictjson::parseBounded(body, kMaxReplyBytes);
        if (parsed.is_object()) return parsed;
    } catch (const strictjson::DecodeError&) {}
    // Looking up a key in an empty object finds nothing, so callers treat a bad body like a reply
    // without the field.
    return nlohmann::json::object();
}

namespace {
// The pointer goes into the reply itself and is valid only while the reply lives unchanged.
const std::string* textField(const nlohmann::json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}
}  // namespace

std::string serverMessage(const nlohmann::json& reply, long status) {
    constexpr std::size_t kMaxChars = 300, kMaxNameChars = 64;
    const std::string* message = textField(reply, "message");
    const std::string name = serverErrorName(reply);
    if (!message) return name.empty() ? "http " + std::to_string(status) : name;
    // A server that sends the same text in both fields gets it shown once, not as "text (text)".
    if (name.empty() || name == *message) return net::sanitizedServerText(*message, kMaxChars);
    // The name is short and says what failed; the message gets the room that is left.
    const std::string cleanName = net::sanitizedServerText(name, kMaxNameChars);
    size_t nameChars = 0;
    // Counts code points by skipping UTF-8 continuation bytes, so "é" takes one character of the
    // room, not two.
    for (unsigned char c : cleanName) nameChars += (c & 0xC0) != 0x80;
    // The 3 stands for the space and the two brackets. With "ExpiredToken", 12 characters, the
    // message gets 285, and 285 + 3 + 12 is 300.
    return net::sanitizedServerText(*message, kMaxChars - nameChars - 3) + " (" + cleanName + ")";
}

std::string serverErrorName(const nlohmann::json& reply) {
    const std::string* name = textField(reply, "error");
    return name ? net::sanitizedServerText(*name, 64) : std::string();
}

bool isPlausibleDID(std::string_view did) {
    if (did.size() > 2048 || did.substr(0, 4) != "did:") return false;
    const std::string_view rest = did.substr(4);
    const size_t colon = rest.find(':');
    // Both the method and the id must be there: "did::x" has no method, and "did:web:" has nothing
    // after the second colon.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == rest.size()) return false;
    // The method takes lowercase letters and digits only, so "did:WEB:x" is refused here and
    // cannot slip past the exact "did:web:" comparison in didDocumentURL().
    for (char c : rest.substr(0, colon))
        if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
    for (char c : rest.substr(colon + 1))
        if (!isDIDChar(c)) return false;
    return true;
}

std::optional<std::string> didFromResolution(const nlohmann::json& reply) {
    auto it = reply.find("did");
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> didDocumentURL(std::string_view did, std::string_view plcDirectoryBase) {
    if (!isPlausibleDID(did)) return std::nullopt;
    if (did.substr(0, 8) == "did:web:") {
        // Only a host and a port: a path, user info or fragment would send the document request
        // (and later the password) somewhere the DID does not name.
        std::string_view rest = did.substr(8);
        std::string_view port;
        // "host%3A8443" splits into "host" and "8443". Anything else with a "%" or ":" left in it,
        // such as a lowercase "%3a" or a path part, fails the host name check.
        const size_t encodedColon = rest.find("%3A");
        if (encodedColon != std::string_view::npos) {
            port = rest.substr(encodedColon + 3);
            rest = rest.substr(0, encodedColon);
            if (!isPort(port)) return std::nullopt;
        }
        if (!isHostName(rest)) return std::nullopt;
        std::string url = "https://" + std::string(rest);
        // An empty port means that no "%3A" was given, since isPort() has already refused
        // "host%3A".
        if (!port.empty()) url += ":" + std::string(port);
        return url + "/.well-known/did.json";
    }
    // The DID can be appended as it is: isPlausibleDID() lets no "/", "?" or "#" through.
    return std::string(plcDirectoryBase) + std::string(did);
}

PDSLookup pdsFromDIDDocument(const nlohmann::json& document) {
    // The failure texts are string literals, so a caller may keep the pointer without owning it.
    static const char* kNoPDS = "no PDS in the DID document";
    auto services = document.find("service");
    if (services == document.end() || !services->is_array()) return {std::nullopt, kNoPDS};
    // The whole list is checked before the search, so one entry that is not an object fails the
    // document even if a usable service comes before it.
    for (const auto& service : *services)
        if (!service.is_object()) return {std::nullopt, kNoPDS};
    for (const auto& service : *services) {
        auto id = service.find("id");
        if (id == service.end() || !id->is_string() || id->get_ref<const std::string&>() != "#atproto_pds") continue;
        auto endpoint = service.find("serviceEndpoint");
        // The first matching service decides: without a text endpoint the lookup fails, and later
        // entries are not tried.
        if (endpoint == service.end() || !endpoint->is_string()) return {std::nullopt, kNoPDS};
        std::string url = endpoint->get<std::string>();
        while (!url.empty() && url.back() == '/') url.pop_back();
        // The password goes to this address: https to a host, nothing else.
        const std::string_view scheme = "https://";
        if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0 ||
            url.find_first_of(" \t\r\n@#?\\", scheme.size()) != std::string::npos)
            return {std::nullopt, "the PDS in the DID document is not an https address"};
        return {std::move(url), nullptr};
    }
    return {std::nullopt, kNoPDS};
}

}  // namespace tavrel::share
