/*
 * Checks how a section of reverb knobs shares state with a slot's parameters: a position is read
 * live until appear(), then held by the section, while the display text keeps following the
 * parameter. Calling appear() again pins and reseeds, which picks up outside changes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/engine/QuorvaneWrap.h"
#include "Tavrel/engine/SlotParams.h"
#include "Tavrel/face/QuorvaneWrapSectionModel.h"

namespace tavrel {
namespace {

using SlotParams = testing::SlotParams;

TEST(QuorvaneWrapSection, ComingOnScreenPinsThenSeedsPositions) {
    SlotParams chain;
    chain.params = {{"v2:1", 0.7f}, {"v2:4", 2.0f}, {"v2:5", 1.0f}, {"v2:6", 500.5f}};
    const auto& wrap = QuorvaneWrap::reverb();
    QuorvaneWrapSectionModel section(chain, SlotParams::kSlot, wrap);
    const WrapKnob& reflect = *wrap.knob("rvb.reflect");
    // The knob maps 1 to 1000 linearly onto 0 to 1: (500.5 - 1) / 999 = 0.5.
    EXPECT_FLOAT_EQ(section.position(reflect), 0.5f);  // before it appears: the live read

    section.appear();
    ASSERT_FALSE(chain.writes.empty());
    EXPECT_EQ(chain.writes[0], (std::pair<std::string, float>{"v2:1", 0.0f}));

    section.setPosition(reflect, 0.25f);
    // The inverse mapping: 1 + 0.25 * 999 = 250.75.
    EXPECT_FLOAT_EQ(chain.params["v2:6"], 250.75f);
    chain.params["v2:6"] = 900;  // changed by other means
    chain.params["v2:1"] = 0.7f;
    // Compared exactly, because the held position comes back as set, not recomputed from 900.
    EXPECT_EQ(section.position(reflect), 0.25f);
    EXPECT_EQ(section.displayText(reflect), "900");

    section.appear();  // shown again: pinned again and read afresh
    EXPECT_EQ(chain.params["v2:1"], 0.0f);
    EXPECT_FLOAT_EQ(section.position(reflect), 899.0f / 999.0f);
}

TEST(QuorvaneWrapSection, AnEmptySlotWritesNothingAndReadsZero) {
    SlotParams chain;
    chain.params = {{"v2:1", 0.7f}};
    const auto& wrap = QuorvaneWrap::reverb();
    // Slot 5 holds no unit, so the 0.7 above must be neither pinned nor read.
    QuorvaneWrapSectionModel section(chain, 5, wrap);
    section.appear();
    section.setPosition(*wrap.knob("rvb.decay"), 1.0f);
    EXPECT_TRUE(chain.writes.empty());
    // Still zero after the knob was set to 1.0, since the text comes from the slot.
    EXPECT_EQ(section.displayText(*wrap.knob("rvb.decay")), "0.0 s");
    EXPECT_EQ(section.displayText(*wrap.knob("rvb.flavour")), "dark \u00d70.00");
}

}  // namespace
}  // namespace tavrel
