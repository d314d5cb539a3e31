// The check that an LV2 state document from another process names no file outside the
// plug-in's bundle. Any text must be answered without reading out of bounds, and a file outside
// is reported by a path that is never empty.
#include <filesystem>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/units/LV2StatePaths.h"

using namespace tavrel;

// The seeds name files under this bundle; it need not exist for the check.
static const std::vector<std::filesystem::path> kRoots{"/usr/lib/lv2/eg-sampler.lv2"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto outside = units::lv2StateFileOutside(fuzz::text(data, size), kRoots);
    FUZZ_CHECK(!outside || !outside->empty(), "a file outside reported without its path");
    return 0;
}
