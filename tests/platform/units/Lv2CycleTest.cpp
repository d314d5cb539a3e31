// Debian's LV2 effects that crashed a host that freed an instance never activated (swh's IIR
// filters, ir.lv2), loaded their library a second time (ir.lv2 registers GTK types when it is
// loaded) or restored a saved state into them (swh's allpass, comb and delay lines). Not under
// ThreadSanitizer: ir.lv2 starts a thread of its own that it never joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <future>

#include "UnitHarness.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Unit.h"

namespace tavrel::units {
namespace {

using testing::Stereo;

Lv2World& world() {
    static Lv2World* w = new Lv2World();
    return *w;
}

const Lv2PluginEntry* entry(const std::string& uri) {
    for (const auto& p : world().plugins())
        if (p.uri == uri) return &p;
    return nullptr;
}

// On the component worker, as the app does.
V3Instantiation instantiate(const std::string& uri) {
    static ComponentManager* manager = [] {
        auto* m = new ComponentManager();
        m->addComponents(lv2Components(world()));
        return m;
    }();
    std::promise<V3Instantiation> done;
    manager->instantiateV3(entry(uri)->record.description,
                           [&](std::shared_ptr<AudioUnitV3> unit, std::optional<UnitError> error) {
                               done.set_value({std::move(unit), std::move(error)});
                           });
    return done.get_future().get();
}

std::shared_ptr<AudioUnitV3> ready(const std::string& uri) {
    auto made = instantiate(uri);
    EXPECT_TRUE(made.unit) << (made.error ? made.error->description : "");
    if (!made.unit) return nullptr;
    EXPECT_FALSE(made.unit->setInputBusFormat(0, standardFormat(48000, 2)));
    EXPECT_FALSE(made.unit->setOutputBusFormat(0, standardFormat(48000, 2)));
    made.unit->setMaximumFramesToRender(4096);
    made.unit->setNominalFramesToRender(256);
    EXPECT_FALSE(made.unit->allocateRenderResources());
    return made.unit;
}

Stereo tone(size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; ++i) s.l[i] = s.r[i] = 0.5f * std::sin(0.031f * float(i));
    return s;
}

// Each is dropped unallocated, run, rebuilt for a new period keeping its settings, restored from
// its state into a second unit, and freed.
TEST(Lv2Instances, PluginsThatNeedTheWholeCycleSurviveIt) {
    const struct {
        const char* uri;
        const char* setting;  // a control input moved away from its default
    } cases[] = {
        {"http://plugin.org.uk/swh-plugins/buttlow_iir", "cutoff"},
        {"http://plugin.org.uk/swh-plugins/bandpass_iir", "center"},
        {"http://plugin.org.uk/swh-plugins/allpass_n", "delay_time"},
        {"http://plugin.org.uk/swh-plugins/comb", "freq"},
        {"http://plugin.org.uk/swh-plugins/delay_c", "delay_time"},
        {"http://tomszilagyi.github.io/plugins/lv2/ir", "port_dry_gain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        if (!entry(c.uri)) {
            ADD_FAILURE() << "not installed (scripts/packages/fxstate.txt lists its package)";
            continue;
        }
        EXPECT_TRUE(instantiate(c.uri).unit);
        auto unit = ready(c.uri);
        ASSERT_TRUE(unit);
        auto& lv2 = static_cast<Lv2Unit&>(*unit);
        const auto port = lv2.portIndex(c.setting);
        ASSERT_TRUE(port);
        const float value = lv2.portMinimum(*port) + 0.3f * (lv2.portMaximum(*port) - lv2.portMinimum(*port));
        ASSERT_TRUE(unit->setParameterValue(*port, value));
        const Stereo in = tone(4096);
        Stereo out = testing::renderV3(*unit, in, 256);
        ASSERT_EQ(out.l.size(), in.l.size());
        EXPECT_TRUE(std::all_of(out.l.begin(), out.l.end(), [](float v) { return std::isfinite(v); }));

        unit->deallocateRenderResources();
        unit->setNominalFramesToRender(512);
        ASSERT_FALSE(unit->allocateRenderResources());
        out = testing::renderV3(*unit, in, 512);
        ASSERT_EQ(out.l.size(), in.l.size());
        float kept = 0;
        unit->parameterValue(*port, &kept);
        EXPECT_FLOAT_EQ(kept, value);

        const auto state = unit->fullState();
        ASSERT_TRUE(state);
        auto restored = ready(c.uri);
        ASSERT_TRUE(restored);
        EXPECT_TRUE(restored->setFullState(*state));
        restored->parameterValue(*port, &kept);
        EXPECT_FLOAT_EQ(kept, value);
        EXPECT_FALSE(testing::renderV3(*restored, in, 256).l.empty());
    }
}

// swh's Reverse Delay ramps its delay across a run() in float steps; from 5 s down to 0 at 48 kHz
// in blocks of 256 the last step lands below one sample, and its integer `% delay` divides by
// zero (SIGFPE), in jalv too. The trap ends that run only: the unit fails its renders from then
// on, is made again when it is next allocated, and the process goes on.
TEST(Lv2Instances, AnArithmeticTrapInsideRunEndsOnlyThatUnit) {
    const char* uri = "http://plugin.org.uk/swh-plugins/revdelay";
    ASSERT_TRUE(entry(uri)) << "not installed (scripts/packages/fxstate.txt lists swh-lv2)";
    auto unit = ready(uri);
    ASSERT_TRUE(unit);
    auto& lv2 = static_cast<Lv2Unit&>(*unit);
    const uint32_t delay = *lv2.portIndex("delay_time");
    const Stereo in = tone(4096);
    ASSERT_TRUE(unit->setParameterValue(delay, 5.0f));
    EXPECT_FALSE(testing::renderV3(*unit, in, 256).l.empty());
    EXPECT_FALSE(lv2.trapped());

    ASSERT_TRUE(unit->setParameterValue(delay, 0.0f));
    EXPECT_TRUE(testing::renderV3(*unit, in, 256).l.empty()) << "the trapped run fails its render";
    EXPECT_TRUE(lv2.trapped());
    EXPECT_TRUE(testing::renderV3(*unit, in, 256).l.empty()) << "and so does every later one";

    unit->deallocateRenderResources();
    ASSERT_FALSE(unit->allocateRenderResources());
    EXPECT_FALSE(lv2.trapped());
    EXPECT_FALSE(testing::renderV3(*unit, in, 256).l.empty()) << "made again, it renders";

    // A trap outside a plug-in still ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::raise(SIGFPE), "");
}

}  // namespace
}  // namespace tavrel::units
