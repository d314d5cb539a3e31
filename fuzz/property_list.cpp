// A plug-in's full state as a property list (binary or XML), as it arrives inside an effect
// state from another process. A list that decodes must encode and decode to the same
// dictionary: no key may change or merge with another on the way.
#include "fuzz/FuzzCheck.h"
#include "platform/codec/StatePropertyList.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto state = decodeStatePropertyList(fuzz::text(data, size));
    if (!state) return 0;
    auto bytes = encodeStatePropertyList(*state);
    FUZZ_CHECK(bytes, "a decoded state does not encode");
    FUZZ_CHECK(decodeStatePropertyList(*bytes) == state, "an encoded state does not decode to itself");
    return 0;
}
