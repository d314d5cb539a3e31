// The family registry that sibling apps write into the shared container. A registry that
// decodes must encode, and decode back to the same entries (dates to the second, which is all
// the text carries).
#include "Tavrel/family/QuorVaneShared.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto entries = decodeRegistry(fuzz::text(data, size), QuorVaneShared::kMaxRegistryBytes);
    if (!entries) return 0;
    const auto text = encodeRegistry(*entries);
    FUZZ_CHECK(text, "a decoded registry does not encode");
    const auto again = decodeRegistry(*text, QuorVaneShared::kMaxRegistryBytes);
    FUZZ_CHECK(again, "an encoded registry does not decode");
    FUZZ_CHECK(*again == *entries, "an encoded registry does not decode to itself");
    return 0;
}
