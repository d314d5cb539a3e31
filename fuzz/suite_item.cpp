// The shared audio pool's "suite.json", which any app of the family may write. An item that
// decodes must encode, and decode back to itself.
#include "Tavrel/family/SuitePool.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto item = decodeSuiteItem(fuzz::text(data, size));
    if (!item) return 0;
    const auto text = encodeSuiteItem(*item);
    FUZZ_CHECK(text, "a decoded item does not encode");
    const auto again = decodeSuiteItem(*text);
    FUZZ_CHECK(again, "an encoded item does not decode");
    FUZZ_CHECK(encodeSuiteItem(*again) == text, "an encoded item does not decode to itself");
    return 0;
}
