// The take library's index.json, which a crash, a full disk or a hand edit may have damaged. An
// index that decodes must encode, and decode back to the same takes.
#include "Tavrel/library/TavrelLibrary.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto takes = decodeTakeIndex(fuzz::text(data, size), TavrelLibrary::kMaxIndexBytes);
    if (!takes) return 0;
    const auto text = encodeTakeIndex(*takes);
    FUZZ_CHECK(text, "a decoded index does not encode");
    const auto again = decodeTakeIndex(*text, TavrelLibrary::kMaxIndexBytes);
    FUZZ_CHECK(again, "an encoded index does not decode");
    FUZZ_CHECK(*again == *takes, "an encoded index does not decode to itself");
    return 0;
}
