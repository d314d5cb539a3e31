// The effect chain's render step must never allocate, with built-in and LV2 effects loaded.
#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "InputFXHarness.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/SystemUnits.h"

namespace tavrel {
namespace {

// Listing and loading may allocate, so the effects and the buffer are set up before counting
// starts. Four slots are filled, two with built-in units and two with LV2 plug-ins, to cover both
// kinds in one chain.
TEST(InputFXAllocation, NoRenderAllocates) {
    testing::ChainFixture f;
    f.manager.addComponents(units::systemUnitComponents());
    f.manager.addComponents(units::lv2Components(units::Lv2World::shared()));
    const auto effects = f.chain->availableEffects();
    auto named = [&](const std::string& name) {
        return *std::find_if(effects.begin(), effects.end(), [&](auto& e) { return e.name == name; });
    };
    ASSERT_EQ(f.load(named("Delay"), 0), std::nullopt);
    ASSERT_EQ(f.load(named("Reverb"), 1), std::nullopt);
    ASSERT_EQ(f.load(named("Simple Amplifier"), 2), std::nullopt);
    ASSERT_EQ(f.load(named("MDA Delay"), 3), std::nullopt);
    testing::Stereo buf = testing::constant(0.1f, -0.1f, 4096);

    countingAllocations = true;
    // Twenty passes at five sizes make 100 calls, including an empty block and one a frame above
    // the chain's maximum of 4096.
    for (uint32_t frames : {256u, 4096u, 0u, 64u, 4097u})
        for (int i = 0; i < 20; ++i) f.chain->render(buf.l.data(), buf.r.data(), frames);
    // Counting ends before the assertion, which may allocate for itself.
    countingAllocations = false;
    EXPECT_EQ(countedAllocations.load(), 0);
}

}  // namespace
}  // namespace tavrel
