#pragma once
// What the AT Protocol client reads out of server replies. Every reply comes from a host we do
// not control (the AppView, a PLC directory, any did:web host, the user's PDS): each is parsed
// within 1 MiB and 32 levels, and only the fields named here are taken. Kept apart from the
// network code so the fuzz harnesses drive exactly what the client runs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrel::share {

inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

// The reply as an object: a body that does not parse within bounds, or is not an object, is an
// empty object.
nlohmann::json replyObject(std::string_view body);
// The failure text of a refused request, in the server's own words: "message (error)" when both
// are text, else the one that is, else "http <status>"; control characters removed, at most 300
// characters.
std::string serverMessage(const nlohmann::json& reply, long status);
// The XRPC error name of a refusal ("ExpiredToken"), or the empty text.
std::string serverErrorName(const nlohmann::json& reply);

// A DID as the method-specific syntax allows ("did:" method ":" id of letters, digits and
// . _ : % -); anything else is not used to build an address.
bool isPlausibleDID(std::string_view did);
// The "did" of a handle resolution, when it is text (didDocumentURL judges it).
std::optional<std::string> didFromResolution(const nlohmann::json& reply);
// Where a DID's document lives: did:web → "https://" + host[:port] + "/.well-known/did.json",
// the remainder being only a host name with an optional %3A port; any other method →
// `plcDirectoryBase` + the DID. None when the DID cannot name a document.
std::optional<std::string> didDocumentURL(std::string_view did, std::string_view plcDirectoryBase);

// The PDS of a DID document: the first "#atproto_pds" service's "serviceEndpoint", every
// trailing "/" removed.
struct PDSLookup {
    std::optional<std::string> endpoint;
    const char* failure = nullptr;  // set when endpoint is none
};
PDSLookup pdsFromDIDDocument(const nlohmann::json& document);

}  // namespace tavrel::share
