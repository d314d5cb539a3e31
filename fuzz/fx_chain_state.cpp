// The effect chain's saved state, as the app's settings and a sibling app's shared patch hold
// it. A document that decodes must encode, decode to the same state and encode to the same
// text; every "auv3State" it carries goes through the property-list reader as a restore would.
#include "Tavrel/engine/FXChainState.h"
#include "fuzz/FuzzCheck.h"
#include "platform/codec/StatePropertyList.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto state = decodeFXChainState(fuzz::text(data, size));
    if (!state) return 0;
    for (const auto& slot : state->slots)
        if (slot.auv3State) decodeStatePropertyList(*slot.auv3State);

    auto text = encodeFXChainState(*state);
    FUZZ_CHECK(text, "a decoded state does not encode");
    auto again = decodeFXChainState(*text);
    FUZZ_CHECK(again && *again == *state, "an encoded state does not decode to itself");
    FUZZ_CHECK(encodeFXChainState(*again) == text, "encoding is not stable");
    return 0;
}
