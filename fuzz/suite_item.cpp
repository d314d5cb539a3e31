// The shared audio pool's "suite.json", which any app of the family may write. An item that
// decodes must encode, and decode back to itself (dates to within a microsecond: the text holds
// seconds as a double, the clock nanoseconds).
#include <chrono>

#include "Tavrel/family/SuitePool.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

static bool near(family::Date a, family::Date b) { return std::chrono::abs(a - b) <= std::chrono::microseconds(1); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto item = decodeSuiteItem(fuzz::text(data, size));
    if (!item) return 0;
    const auto text = encodeSuiteItem(*item);
    FUZZ_CHECK(text, "a decoded item does not encode");
    const auto again = decodeSuiteItem(*text);
    FUZZ_CHECK(again, "an encoded item does not decode");
    FUZZ_CHECK(again->id == item->id && again->sourceApp == item->sourceApp && again->sourceId == item->sourceId &&
                   again->name == item->name && again->durationSec == item->durationSec &&
                   again->sampleRate == item->sampleRate,
               "an encoded item does not decode to its texts and numbers");
    FUZZ_CHECK(near(again->createdAt, item->createdAt) && near(again->updatedAt, item->updatedAt) &&
                   near(again->sourceModified, item->sourceModified),
               "an encoded item does not decode to its dates");
    return 0;
}
