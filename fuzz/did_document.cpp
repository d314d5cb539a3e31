// A DID document from a PLC directory or any did:web host: the PDS it yields (where the password
// goes) is an https address without trailing slashes, user info, query or fragment.
#include "Tavrel/share/SocialReplies.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lookup = share::pdsFromDIDDocument(share::replyObject(fuzz::text(data, size)));
    if (!lookup.endpoint) {
        FUZZ_CHECK(lookup.failure != nullptr, "a failed lookup gives no reason");
        return 0;
    }
    const std::string& pds = *lookup.endpoint;
    FUZZ_CHECK(pds.rfind("https://", 0) == 0 && pds.size() > 8, "a PDS that is not https");
    FUZZ_CHECK(pds.back() != '/', "a PDS with a trailing slash");
    FUZZ_CHECK(pds.find_first_of("@#? \r\n\t\\", 8) == std::string::npos, "a PDS carrying more than an address");
    return 0;
}
