// The render pass must never allocate: count every operator new while passes run.
#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "EngineHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"

namespace tavrel {
namespace {

TEST(RenderAllocation, NoPassAllocates) {
    testing::EngineHarness h;
    h.constantInput(0.5f, 0.5f);
    h.outL.reserve(4096);
    h.outR.reserve(4096);

    countingAllocations = true;
    h.engine.setLayering(true);
    h.run(20000, 4096);  // first take
    h.engine.setLayering(false);
    h.run(20000, 4096);  // closed, looping
    h.engine.setReversed(true);
    h.engine.requestArm(true);
    h.run(50000, 256);  // armed overdub backwards across seams
    EngineTestAccess::requestSeekFrame(h.engine, 10);
    h.engine.requestClear();
    h.run(1000, 64);
    countingAllocations = false;

    EXPECT_EQ(countedAllocations.load(), 0);
}

}  // namespace
}  // namespace tavrel
