#include <gtest/gtest.h>

#include "Tavrel/engine/render/LoopBuffer.h"

namespace tavrel {
namespace {

// 10-frame chunks, 6 slots: small enough to check every slot.
LoopBuffer smallTape() { return LoopBuffer(4, 1.0, 0.1, 10.0); }

int residentSlots(const LoopBuffer& tape) {
    int n = 0;
    for (int64_t c = 0; c < tape.maxChunks; ++c) n += tape.chunk(c) != nullptr;
    return n;
}

TEST(LoopBuffer, GeometryOfBothConfigurations) {
    LoopBuffer app(4, 10, 60, 48000);
    EXPECT_EQ(app.chunkFrames, 480000);
    EXPECT_EQ(app.maxChunks, 360);
    EXPECT_EQ(app.chunkStride, 960000);
    EXPECT_EQ(app.capacity(), 172800000);

    LoopBuffer plugin(4, 5, 1, 48000);
    EXPECT_EQ(plugin.chunkFrames, 240000);
    EXPECT_EQ(plugin.maxChunks, 12);
    EXPECT_EQ(plugin.capacity(), 2880000);
}

TEST(LoopBuffer, ConstructionAllocatesNoChunk) {
    LoopBuffer tape = smallTape();
    EXPECT_EQ(residentSlots(tape), 0);
    EXPECT_EQ(tape.poolSize(), 0u);
    EXPECT_EQ(tape.allocatedHigh(), 0);
}

TEST(LoopBuffer, EnsureFillsFromSlotZeroTakingPoolChunksFirst) {
    LoopBuffer tape = smallTape();
    tape.ensure(0, 1);  // places slot 0, then fills a pool of 4
    ASSERT_EQ(tape.poolSize(), 4u);
    float* spare = tape.chunk(0);
    ASSERT_NE(spare, nullptr);

    tape.ensure(25, 2);  // chunk 2 and 3, plus the gap at 1: three chunks, all from the pool
    EXPECT_EQ(residentSlots(tape), 4);
    EXPECT_EQ(tape.residentChunks(), 4);
    EXPECT_EQ(tape.allocatedHigh(), 4);
    EXPECT_EQ(tape.poolSize(), 4u);  // refilled after three were taken
}

TEST(LoopBuffer, EnsureAheadAndFrameAreClamped) {
    struct Case {
        int64_t frame, ahead;
        int expectedSlots;
    } cases[] = {
        {0, 0, 1},                  // ahead 0 acts as 1
        {0, -5, 1},                 // negative ahead acts as 1
        {15, 1, 2},                 // chunk 1 and the gap below it
        {59, 3, 6},                 // runs past the table: stops at maxChunks
        {1000, 3, 6},               // frame beyond capacity
        {-40, 1, 1},                // negative frame clamps to 0
        {INT64_MAX, INT64_MAX, 6},  // no overflow
    };
    for (const Case& c : cases) {
        LoopBuffer tape = smallTape();
        tape.ensure(c.frame, c.ahead);
        EXPECT_EQ(residentSlots(tape), c.expectedSlots) << "frame " << c.frame << " ahead " << c.ahead;
        EXPECT_LE(tape.allocatedHigh(), tape.maxChunks);
    }
}

TEST(LoopBuffer, SecondEnsureWithSameArgumentsChangesNothing) {
    LoopBuffer tape = smallTape();
    tape.ensure(12, 2);
    float* before[6];
    for (int c = 0; c < 6; ++c) before[c] = tape.chunk(c);
    tape.ensure(12, 2);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(tape.chunk(c), before[c]);
    EXPECT_EQ(tape.residentChunks(), 3);
    EXPECT_EQ(tape.poolSize(), 4u);
}

TEST(LoopBuffer, AddressingAndMissingChunks) {
    LoopBuffer tape = smallTape();
    tape.ensure(0, 1);
    // Frame 9 is the last of chunk 0, frame 10 the first of chunk 1 (missing).
    ASSERT_NE(tape.frameAt(9), nullptr);
    EXPECT_EQ(tape.frameAt(9), tape.chunk(0) + 18);
    EXPECT_EQ(tape.frameAt(10), nullptr);
    EXPECT_EQ(tape.frameAt(-1), nullptr);
    EXPECT_EQ(tape.frameAt(tape.capacity()), nullptr);
    EXPECT_EQ(tape.chunk(6), nullptr);
    EXPECT_EQ(tape.chunk(-1), nullptr);
    // Fresh chunks are silent.
    for (int64_t f = 0; f < 10; ++f) {
        EXPECT_EQ(tape.frameAt(f)[0], 0.0f);
        EXPECT_EQ(tape.frameAt(f)[1], 0.0f);
    }
}

TEST(LoopBuffer, PluginTapeAllocatesWholeInOneEnsure) {
    LoopBuffer plugin(4, 5, 1, 48000);
    plugin.ensure(plugin.capacity(), plugin.maxChunks);
    EXPECT_EQ(residentSlots(plugin), 12);
    EXPECT_EQ(plugin.poolSize(), 4u);
}

TEST(LoopBuffer, FailedAllocationLeavesSlotSilentInsteadOfAborting) {
    LoopBuffer tape = smallTape();
    tape.setAllocationFailureForTesting(true);
    tape.ensure(30, 1);
    EXPECT_EQ(residentSlots(tape), 0);
    EXPECT_TRUE(tape.allocationFailed());
    EXPECT_EQ(tape.frameAt(0), nullptr);

    tape.setAllocationFailureForTesting(false);  // memory is back: the next tick fills in
    tape.ensure(30, 1);
    EXPECT_EQ(residentSlots(tape), 4);
}

}  // namespace
}  // namespace tavrel
