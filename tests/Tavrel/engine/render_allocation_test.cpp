// The render pass must never allocate: count every operator new while passes run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "EngineHarness.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// Replacing the global allocator pairs malloc with operator delete on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavrel {
namespace {

TEST(RenderAllocation, NoPassAllocates) {
    testing::EngineHarness h;
    h.constantInput(0.5f, 0.5f);
    h.outL.reserve(4096);
    h.outR.reserve(4096);

    counting = true;
    h.engine.setLayering(true);
    h.run(20000, 4096);  // first take
    h.engine.setLayering(false);
    h.run(20000, 4096);  // closed, looping
    h.engine.reversed = true;
    h.engine.requestArm(true);
    h.run(50000, 256);  // armed overdub backwards across seams
    h.engine.seekTarget = 10;
    h.engine.clearRequested = true;
    h.run(1000, 64);
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace tavrel
