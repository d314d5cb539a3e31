// The LV2 worker: every instance of a unit does its work on the unit's one thread, one request
// at a time, and real dual-mono plug-ins with workers survive load, render and unload.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "UnitHarness.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Worker.h"

namespace tavrel::units {
namespace {

// A plug-in's worker interface that notices when two work() calls overlap, as two instances
// sharing a non-thread-safe global would.
struct OverlapProbe {
    static inline std::atomic<int> inside{0};
    static inline std::atomic<int> overlaps{0};
    static inline std::atomic<int> done{0};
    static LV2_Worker_Status work(LV2_Handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                  uint32_t size, const void* data) {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        for (int i = 0; i < 2000; ++i) std::this_thread::yield();  // long enough for another to start
        inside.fetch_sub(1);
        done.fetch_add(1);
        return respond(handle, size, data);
    }
    static LV2_Worker_Status response(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }
};

TEST(Lv2Worker, TheInstancesOfOneUnitNeverWorkAtOnce) {
    const LV2_Worker_Interface interface { &OverlapProbe::work, &OverlapProbe::response, nullptr };
    Lv2WorkThread thread;
    Lv2Worker left(thread), right(thread);
    left.attach(&interface, nullptr);
    right.attach(&interface, nullptr);
    thread.start({&left, &right});

    // Both instances schedule from their run(), as a dual-mono pair does every block.
    constexpr int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        for (Lv2Worker* w : {&left, &right}) {
            w->beginRun();
            const int request = run;
            EXPECT_EQ(w->scheduleFeature()->schedule_work(w->scheduleFeature()->handle, sizeof request, &request),
                      LV2_WORKER_SUCCESS);
            w->endRun();
        }
    }
    // Work done at once outside run() (a state restore) is serialised with the thread's too.
    const int request = -1;
    left.scheduleFeature()->schedule_work(left.scheduleFeature()->handle, sizeof request, &request);
    while (OverlapProbe::done.load() < 2 * kRuns + 1) std::this_thread::yield();
    EXPECT_EQ(OverlapProbe::overlaps.load(), 0);
}

// Guitarix's mono plug-ins run dual-mono with a worker each side; with one worker thread per
// instance gx_detune corrupted the heap at unload and gx_cabinet crashed in render. Run under
// AddressSanitizer to see the corruption.
TEST(Lv2Worker, GuitarixDualMonoPluginsLoadRenderAndUnloadRepeatedly) {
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
            unit.setMaximumFramesToRender(4096);
            unit.setNominalFramesToRender(256);
            ASSERT_FALSE(unit.allocateRenderResources());
            testing::Stereo in{std::vector<float>(48000), std::vector<float>(48000)};
            for (size_t i = 0; i < in.l.size(); ++i) in.l[i] = in.r[i] = 0.3f * std::sin(0.05f * float(i));
            const testing::Stereo out = testing::renderV3(unit, in, 256);
            ASSERT_EQ(out.l.size(), in.l.size());
            for (size_t i = 0; i < out.l.size(); ++i) ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i]));
            unit.deallocateRenderResources();
        }
    }
    if (found == 0) GTEST_SKIP() << "Guitarix's LV2 plug-ins are not installed (Debian package guitarix-lv2)";
}

}  // namespace
}  // namespace tavrel::units
