// A defaults store's file, which another process (a sibling app, an older version, a torn
// write) may have left behind. What decodes, whole or in part, must encode to a file that
// decodes completely to the same values.
#include "fuzz/FuzzCheck.h"
#include "platform/defaults/DefaultsFile.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded = defaults::decodeDefaults(fuzz::text(data, size));
    for (const auto& [key, value] : decoded.values) FUZZ_CHECK(value.isStorable(), "a decoded value is not storable");
    const auto again = defaults::decodeDefaults(defaults::encodeDefaults(decoded.values));
    FUZZ_CHECK(again.complete, "an encoded store does not decode completely");
    FUZZ_CHECK(again.values == decoded.values, "an encoded store does not decode to itself");
    return 0;
}
