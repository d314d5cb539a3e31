// Any XRPC reply from the user's PDS or the AppView: read as an object within bounds, and the
// failure text taken from it is clean and short.
#include "Tavrel/share/SocialReplies.h"
#include "fuzz/FuzzCheck.h"
#include "platform/codec/UTF8.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json reply = share::replyObject(fuzz::text(data, size));
    FUZZ_CHECK(reply.is_object(), "a reply is always an object");
    const std::string message = share::serverMessage(reply, 400);
    FUZZ_CHECK(isValidUTF8(message), "a server message is not UTF-8");
    size_t characters = 0;
    for (unsigned char c : message) {
        FUZZ_CHECK(c >= 0x20 && c != 0x7f, "a control character reached a server message");
        if ((c & 0xC0) != 0x80) ++characters;
    }
    FUZZ_CHECK(characters <= 300, "a server message is over 300 characters");
    return 0;
}
