// Real mono LV2 plug-ins with workers, run dual-mono: loaded, rendered and unloaded again and
// again. Meant for the AddressSanitizer tree, where heap corruption shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

#include "UnitHarness.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Unit.h"

namespace tavrel::units {
namespace {

// Guitarix's mono plug-ins run dual-mono with a worker each side; with one worker thread per
// instance gx_detune corrupted the heap at unload and gx_cabinet crashed in render. Run under
// AddressSanitizer to see the corruption. Every block is the size the plug-ins were told at
// activation: a different one makes gx_detune rebuild its FFT buffers in its worker while its run()
// still reads them, a race inside the plug-in that no host can prevent.
TEST(Lv2Worker, GuitarixDualMonoPluginsLoadRenderAndUnloadRepeatedly) {
    constexpr uint32_t kBlock = 256;
    static const char* const kPlugins[] = {
        "http://guitarix.sourceforge.net/plugins/gx_detune_#_detune_",
        "http://guitarix.sourceforge.net/plugins/gx_cabinet#CABINET",
    };
    static Lv2World* world = new Lv2World();
    ComponentManager manager;
    manager.addComponents(lv2Components(*world));
    int found = 0;
    for (const char* uri : kPlugins) {
        const auto entry = std::find_if(world->plugins().begin(), world->plugins().end(),
                                        [&](const Lv2PluginEntry& e) { return e.uri == uri; });
        if (entry == world->plugins().end()) continue;
        ++found;
        SCOPED_TRACE(uri);
        for (int round = 0; round < 4; ++round) {
            std::promise<V3Instantiation> made;
            manager.instantiateV3(entry->record.description,
                                  [&](std::shared_ptr<AudioUnitV3> unit, std::optional<UnitError> error) {
                                      made.set_value({std::move(unit), std::move(error)});
                                  });
            V3Instantiation result = made.get_future().get();
            ASSERT_TRUE(result.unit) << (result.error ? result.error->description : "");
            AudioUnitV3& unit = *result.unit;
            ASSERT_EQ(unit.inputBusCount(), 1u);
            unit.setMaximumFramesToRender(kBlock);
            unit.setNominalFramesToRender(kBlock);
            ASSERT_FALSE(unit.allocateRenderResources());
            testing::Stereo in{std::vector<float>(kBlock * 188), std::vector<float>(kBlock * 188)};
            for (size_t i = 0; i < in.l.size(); ++i) in.l[i] = in.r[i] = 0.3f * std::sin(0.05f * float(i));
            const testing::Stereo out = testing::renderV3(unit, in, kBlock);
            ASSERT_EQ(out.l.size(), in.l.size());
            for (size_t i = 0; i < out.l.size(); ++i) ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i]));
            unit.deallocateRenderResources();
        }
    }
    if (found == 0) GTEST_SKIP() << "Guitarix's LV2 plug-ins are not installed (Debian package guitarix-lv2)";
}

// Two slots of gx_detune, rendered one after the other as a chain does. Each latency change makes
// every instance plan FFTs in its work(); FFTW's planner is not thread-safe, so the work of the
// two units (four instances) may never overlap. With a work thread per unit it did, and the heap
// was corrupted (AddressSanitizer reports it; without it, a crash at unload now and then).
TEST(Lv2Worker, TwoGuitarixSlotsNeverWorkAtOnce) {
    constexpr uint32_t kBlock = 256;
    const char* const uri = "http://guitarix.sourceforge.net/plugins/gx_detune_#_detune_";
    static Lv2World* world = new Lv2World();
    const auto entry = std::find_if(world->plugins().begin(), world->plugins().end(),
                                    [&](const Lv2PluginEntry& e) { return e.uri == uri; });
    if (entry == world->plugins().end()) GTEST_SKIP() << "gx_detune is not installed (Debian package guitarix-lv2)";
    std::shared_ptr<AudioUnitV3> slots[2];
    for (auto& slot : slots) {
        V3Instantiation made = Lv2Unit::instantiate(*world, *entry);
        ASSERT_TRUE(made.unit) << (made.error ? made.error->description : "");
        slot = made.unit;
        slot->setMaximumFramesToRender(kBlock);
        slot->setNominalFramesToRender(kBlock);
        ASSERT_FALSE(slot->allocateRenderResources());
    }
    const auto latency = std::dynamic_pointer_cast<Lv2Unit>(slots[0])->portIndex("LATENCY");
    ASSERT_TRUE(latency) << "gx_detune has no latency control";
    testing::Stereo in{std::vector<float>(kBlock * 8), std::vector<float>(kBlock * 8)};
    for (size_t i = 0; i < in.l.size(); ++i) in.l[i] = in.r[i] = 0.3f * std::sin(0.05f * float(i));
    for (int round = 0; round < 150; ++round) {
        for (auto& slot : slots) {
            slot->setParameterValue(*latency, float(round % 3));
            const testing::Stereo out = testing::renderV3(*slot, in, kBlock);
            ASSERT_EQ(out.l.size(), in.l.size());
        }
    }
    for (auto& slot : slots) slot->deallocateRenderResources();
}

}  // namespace
}  // namespace tavrel::units
