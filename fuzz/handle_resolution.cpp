// The AppView's answer to a handle resolution: its "did" becomes an address only when it is a
// plausible DID, and a did:web address names a host and nothing else.
#include "Tavrel/share/SocialReplies.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto did = share::didFromResolution(share::replyObject(fuzz::text(data, size)));
    if (!did) return 0;
    const auto url = share::didDocumentURL(*did, "https://plc.test/");
    if (!url) return 0;
    FUZZ_CHECK(share::isPlausibleDID(*did), "an implausible DID names a document");
    if (did->rfind("did:web:", 0) == 0) {
        const std::string_view rest = std::string_view(*url).substr(8);
        const size_t slash = rest.find('/');
        FUZZ_CHECK(url->rfind("https://", 0) == 0 && slash != std::string_view::npos &&
                       rest.substr(slash) == "/.well-known/did.json",
                   "a did:web address is not https://host/.well-known/did.json");
        FUZZ_CHECK(rest.substr(0, slash).find_first_of("@#?%\\") == std::string_view::npos,
                   "a did:web host carries more than a host and port");
    } else {
        FUZZ_CHECK(*url == "https://plc.test/" + *did, "a DID left the PLC directory");
    }
    return 0;
}
