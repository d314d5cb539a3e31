// The effect patch a sibling app writes into the App Group suite. A patch that decodes must
// survive encode and decode unchanged (its stamp to the microsecond: the text carries seconds as
// a double), and every "auv3State" it carries goes through the property-list reader.
#include <chrono>
#include <cmath>

#include "Tavrel/engine/SharedFXPatch.h"
#include "fuzz/FuzzCheck.h"
#include "platform/codec/StatePropertyList.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto patch = decodeSharedFXPatch(fuzz::text(data, size));
    if (!patch) return 0;
    for (const auto& slot : patch->chain.slots)
        if (slot.auv3State) decodeStatePropertyList(*slot.auv3State);

    auto text = encodeSharedFXPatch(*patch);
    FUZZ_CHECK(text, "a decoded patch does not encode");
    auto again = decodeSharedFXPatch(*text);
    FUZZ_CHECK(again, "an encoded patch does not decode");
    FUZZ_CHECK(again->chain == patch->chain && again->macroX == patch->macroX && again->macroY == patch->macroY &&
                   again->author == patch->author,
               "an encoded patch does not decode to itself");
    const auto drift = again->updatedAt - patch->updatedAt;
    FUZZ_CHECK(std::chrono::abs(drift) <= std::chrono::microseconds(1), "the stamp moved in a round trip");
    return 0;
}
