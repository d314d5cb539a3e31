// The LV2 worker: every plug-in instance does its work on the world's one thread, one request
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

// Two instances of one unit, or of two slots: the thread is the world's, shared by all.
TEST(Lv2Worker, InstancesNeverWorkAtOnce) {
    const LV2_Worker_Interface interface { &OverlapProbe::work, &OverlapProbe::response, nullptr };
    Lv2WorkThread thread;
    Lv2Worker left(thread), right(thread);
    left.attach(&interface, nullptr);
    right.attach(&interface, nullptr);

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
}

// A work() that holds until released, to catch an instance freed under its own work.
struct HeldWork {
    static inline std::atomic<int> state{0};  // 0 idle, 1 inside work(), 2 released
    static LV2_Worker_Status work(LV2_Handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t,
                                  const void*) {
        state.store(1);
        state.notify_all();
        state.wait(1);
        return LV2_WORKER_SUCCESS;
    }
};

// A unit freed while the thread runs its work: the worker leaves only once that work() returned,
// so the instance is never freed under it; the thread goes on serving the others.
TEST(Lv2Worker, AWorkerLeavesOnlyAfterItsWorkInFlight) {
    const LV2_Worker_Interface held{&HeldWork::work, nullptr, nullptr};
    const LV2_Worker_Interface probe{&OverlapProbe::work, &OverlapProbe::response, nullptr};
    Lv2WorkThread thread;
    Lv2Worker other(thread);
    other.attach(&probe, nullptr);
    auto leaving = std::make_unique<Lv2Worker>(thread);
    leaving->attach(&held, nullptr);
    const int request = 1;
    leaving->beginRun();
    leaving->scheduleFeature()->schedule_work(leaving->scheduleFeature()->handle, sizeof request, &request);
    leaving->endRun();
    HeldWork::state.wait(0);  // the thread is inside the held work()

    std::atomic<bool> left{false};
    std::thread freeing([&] {
        leaving.reset();
        left.store(true);
    });
    // Whatever the free does meanwhile, it has not returned while work() is held.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(left.load());
    HeldWork::state.store(2);
    HeldWork::state.notify_all();
    freeing.join();
    EXPECT_TRUE(left.load());

    const int before = OverlapProbe::done.load();
    other.beginRun();
    other.scheduleFeature()->schedule_work(other.scheduleFeature()->handle, sizeof request, &request);
    other.endRun();
    for (int d = OverlapProbe::done.load(); d == before; d = OverlapProbe::done.load()) OverlapProbe::done.wait(d);
}

}  // namespace
}  // namespace tavrel::units
