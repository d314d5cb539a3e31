// The LV2 worker: every instance of a unit does its work on the unit's one thread, one request
// at a time (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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
        for (int i = 0; i < 200; ++i) std::this_thread::yield();  // long enough for another to start
        inside.fetch_sub(1);
        done.fetch_add(1);
        done.notify_all();
        return respond(handle, size, data);
    }
    static LV2_Worker_Status response(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }
};

TEST(Lv2Worker, TheInstancesOfOneUnitNeverWorkAtOnce) {
    const LV2_Worker_Interface interface { &OverlapProbe::work, &OverlapProbe::response, nullptr };
    auto thread = std::make_unique<Lv2WorkThread>();
    Lv2Worker left(*thread), right(*thread);
    left.attach(&interface, nullptr);
    right.attach(&interface, nullptr);
    thread->start({&left, &right});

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
    // Sleeps until each request was done: spinning here took the CPU from the work thread on a
    // loaded machine.
    for (int d = OverlapProbe::done.load(); d < 2 * kRuns + 1; d = OverlapProbe::done.load())
        OverlapProbe::done.wait(d);
    EXPECT_EQ(OverlapProbe::overlaps.load(), 0);
    thread.reset();  // joined before the workers it serves go, as a unit does
}

}  // namespace
}  // namespace tavrel::units
