/*
 * Checks how each knob turns a position from 0 to 1 into parameter values on an effect slot, and
 * turns those values back into a position and a display text. The knob tests share a fixture with
 * a fake chain: a test either writes through a knob and inspects the stored parameters, or plants
 * parameter values and inspects what the knob reads and shows. A separate lookup test covers which
 * component ids get a wrap and what each wrap contains. The last test feeds NaN and infinities
 * through the same paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "Tavrel/engine/QuorvaneWrap.h"
#include "Tavrel/engine/SlotParams.h"

namespace tavrel {
namespace {

using FakeChain = testing::SlotParams;

const WrapKnob& knob(const QuorvaneWrap& wrap, const char* id) {
    const WrapKnob* k = wrap.knob(id);
    EXPECT_NE(k, nullptr) << id;
    return *k;
}

// GoogleTest builds a new fixture for each test, so parameters and recorded writes never carry
// over. Delay and reverb knobs can share one chain and slot because the tests use different keys
// for them: v2:1 and v2:2 for delay, v2:4 to v2:6 for reverb.
struct Skins : ::testing::Test {
    FakeChain chain;
    const WrapKnob& time = knob(QuorvaneWrap::delay(), "delay.time");
    const WrapKnob& feedback = knob(QuorvaneWrap::delay(), "delay.feedback");
    const WrapKnob& decay = knob(QuorvaneWrap::reverb(), "rvb.decay");
    const WrapKnob& flavour = knob(QuorvaneWrap::reverb(), "rvb.flavour");
    const WrapKnob& reflect = knob(QuorvaneWrap::reverb(), "rvb.reflect");

    float read(const WrapKnob& k) { return k.read(chain, FakeChain::kSlot); }
    void write(const WrapKnob& k, float p) { k.write(p, chain, FakeChain::kSlot); }
    std::string text(const WrapKnob& k) { return k.display(chain, FakeChain::kSlot); }
};

TEST(QuorvaneWrapLookup, SkinsOnlyTheSystemDelayAndReverb) {
    EXPECT_EQ(QuorvaneWrap::forComponent("1635083896:1684368505:1634758764"), &QuorvaneWrap::delay());
    EXPECT_EQ(QuorvaneWrap::forComponent("1635083896:1920361010:1634758764"), &QuorvaneWrap::reverb());
    // The id has to match as a whole: no id, an empty one, a trailing space or a different first
    // number all give no wrap.
    for (auto other : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                       std::optional<std::string_view>{"1635083896:1684368505:1634758764 "},
                       std::optional<std::string_view>{"1635085670:1684368505:1634758764"}})
        EXPECT_EQ(QuorvaneWrap::forComponent(other), nullptr);

    const auto& d = QuorvaneWrap::delay();
    // ASSERT rather than EXPECT, so a wrong size ends the test before the indexing below runs out
    // of bounds.
    ASSERT_EQ(d.knobs.size(), 2u);
    EXPECT_STREQ(d.knobs[0].label, "TIME");
    EXPECT_STREQ(d.knobs[1].label, "FEEDBACK");
    EXPECT_TRUE(d.pins.empty());
    const auto& r = QuorvaneWrap::reverb();
    ASSERT_EQ(r.knobs.size(), 3u);
    EXPECT_STREQ(r.knobs[0].label, "DECAY");
    EXPECT_STREQ(r.knobs[1].label, "FLAVOUR");
    EXPECT_STREQ(r.knobs[2].label, "REFLECTIONS");
    ASSERT_EQ(r.pins.size(), 1u);
    EXPECT_STREQ(r.pins[0].key, "v2:1");
    EXPECT_EQ(r.pins[0].value, 0.0f);
}

TEST_F(Skins, DelayTime) {
    write(time, 0);
    EXPECT_FLOAT_EQ(chain.params["v2:1"], 0.001f);
    EXPECT_EQ(text(time), "1 ms");
    write(time, 1);
    EXPECT_FLOAT_EQ(chain.params["v2:1"], 2.0f);
    EXPECT_EQ(text(time), "2.00 s");
    // Planting the value tests read without write. The scale is logarithmic from 0.001 to 2, so
    // 0.5 sits at log(0.5 / 0.001) / log(2 / 0.001), about 0.8176.
    chain.params["v2:1"] = 0.5f;
    EXPECT_NEAR(read(time), std::log(500.0) / std::log(2000.0), 1e-6);
    EXPECT_NEAR(read(time), 0.8176, 1e-4);
    EXPECT_EQ(text(time), "500 ms");
}

TEST_F(Skins, DelayFeedback) {
    chain.params["v2:2"] = 35;
    EXPECT_EQ(text(feedback), "35 %");
    EXPECT_FLOAT_EQ(read(feedback), 0.35f);
    // A stored value below the range is clamped for both position and text.
    chain.params["v2:2"] = -5;
    EXPECT_EQ(read(feedback), 0.0f);
    EXPECT_EQ(text(feedback), "0 %");
    write(feedback, 1);
    EXPECT_EQ(chain.params["v2:2"], 100.0f);
}

TEST_F(Skins, DecayKeepsTheFlavourRatio) {
    chain.params = {{"v2:4", 2.0f}, {"v2:5", 1.0f}};
    // The high decay follows to keep its ratio to v2:4: 1.0 / 2.0 is 0.5, so 1.2247 brings 0.6124
    // with it. The ratio must be taken from the old pair, before v2:4 is replaced.
    write(decay, 0.5f);
    ASSERT_EQ(chain.writes.size(), 2u);
    EXPECT_EQ(chain.writes[0].first, "v2:4");
    EXPECT_NEAR(chain.writes[0].second, 1.2247f, 1e-4);
    EXPECT_EQ(chain.writes[1].first, "v2:5");
    EXPECT_NEAR(chain.writes[1].second, 0.6124f, 1e-4);
    EXPECT_NEAR(read(decay), 0.5f, 1e-6);
    EXPECT_EQ(text(decay), "1.2 s");

    chain.params = {{"v2:4", 2.0f}, {"v2:5", 4.0f}};  // ratio 2 is held to 1.5
    write(decay, 0.5f);
    EXPECT_FLOAT_EQ(chain.params["v2:5"], 1.5f * chain.params["v2:4"]);
}

TEST_F(Skins, FlavourMovesOnlyTheHighDecay) {
    chain.params = {{"v2:4", 2.0f}, {"v2:5", 1.0f}};
    // The position sets the ratio of v2:5 to v2:4, from 0.15 to 1.2: with v2:4 at 2.0 the ends are
    // 0.3 and 2.4.
    write(flavour, 0);
    EXPECT_FLOAT_EQ(chain.params["v2:5"], 0.3f);
    EXPECT_EQ(chain.params["v2:4"], 2.0f);
    EXPECT_EQ(text(flavour), "dark \u00d70.15");
    EXPECT_NEAR(read(flavour), 0.0f, 1e-6);
    write(flavour, 1);
    EXPECT_FLOAT_EQ(chain.params["v2:5"], 2.4f);
    EXPECT_EQ(text(flavour), "bright \u00d71.20");
    EXPECT_EQ(read(flavour), 1.0f);
    chain.params["v2:5"] = 1.0f;  // ratio exactly 0.5
    EXPECT_EQ(text(flavour), "bright \u00d70.50");
}

TEST_F(Skins, ReflectionsAndClampedPositionsWriteExactEnds) {
    write(reflect, 0);
    EXPECT_EQ(chain.params["v2:6"], 1.0f);
    write(reflect, 1);
    // Exact equality, not a float tolerance: the ends must not pick up rounding from the scale's
    // arithmetic.
    EXPECT_EQ(chain.params["v2:6"], 1000.0f);
    EXPECT_EQ(text(reflect), "1000");
    write(reflect, 7);
    EXPECT_EQ(chain.params["v2:6"], 1000.0f);
    write(feedback, 1.5f);
    EXPECT_EQ(chain.params["v2:2"], 100.0f);
    write(feedback, -1);
    EXPECT_EQ(chain.params["v2:2"], 0.0f);
}

TEST_F(Skins, NonFiniteParametersNeverLeaveTheRangeOrBreakTheText) {
    // Same order as the texts in each case, since the loop pairs them by index.
    const std::vector<const WrapKnob*> knobs{&time, &feedback, &decay, &flavour, &reflect};
    struct Case {
        float value;
        std::vector<std::string> texts;  // time, feedback, decay, flavour, reflections
    } cases[] = {
        {NAN, {"--", "0 %", "--", "--", "--"}},
        {INFINITY, {"--", "-- %", "--", "--", "--"}},
        {-INFINITY, {"--", "0 %", "--", "--", "--"}},
    };
    for (const auto& c : cases) {
        chain.params = {{"v2:1", c.value}, {"v2:2", c.value}, {"v2:4", c.value}, {"v2:5", c.value}, {"v2:6", c.value}};
        for (size_t i = 0; i < knobs.size(); ++i) {
            float p = read(*knobs[i]);
            // Both comparisons are false for NaN, so this rejects a NaN position as well as one
            // out of range.
            EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << knobs[i]->id << " " << c.value << " gives " << p;
            EXPECT_EQ(text(*knobs[i]), c.texts[i]) << knobs[i]->id << " " << c.value;
        }
        for (const WrapKnob* k : {&decay, &flavour}) {
            write(*k, 0.5f);
            EXPECT_TRUE(std::isfinite(chain.params["v2:5"])) << k->id << " " << c.value;
            // Puts the bad pair back, so the flavour knob also starts from it and not from what
            // the decay knob just wrote.
            chain.params["v2:4"] = chain.params["v2:5"] = c.value;
        }
    }
    chain.params.clear();
    write(time, NAN);  // a NaN position acts as 0
    EXPECT_FLOAT_EQ(chain.params["v2:1"], 0.001f);
}

}  // namespace
}  // namespace tavrel
