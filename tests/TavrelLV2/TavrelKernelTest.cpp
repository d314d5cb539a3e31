// The looper kernel driven headless: switches, notes and buffers in, every sample that matters
// checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "ReplaceableAllocator.h"
#include "TavrelLV2/TavrelKernel.h"

// [SECTION] Counting allocator: proves the render path allocates nothing.
namespace {
// Drives TavrelKernel without a host: tests set switches through setParameter, handleMIDI or the
// atomics, call render, then compare the output, the counters and the tape samples with worked-out
// values. A switch change or a clear request shows its effect on loop and playhead in the next
// render call, so many tests render one more frame just to let it happen. KernelTest supplies a
// kernel with buffers allocated, and its makeLoop closes a real take before replacing the samples.
// The replaced operator new counts while a flag is up, which lets one test show that rendering
// allocates nothing.
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

#if TAVREL_REPLACEABLE_ALLOCATOR
// Replaces the allocator of the whole test program, so it must behave like the normal one whether
// or not it is counting. A request for 0 bytes becomes 1, because malloc(0) may return null and
// that would be taken for lack of memory.
void* operator new(std::size_t n) {
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Goes through the function above so that array allocations are counted too.
void* operator new[](std::size_t n) { return operator new(n); }
// The standard operator delete frees with std::free, which matches the malloc above.
#endif

namespace tavrel {
namespace {

constexpr int32_t kUninitialized = TavrelKernel::kAudioUnitErr_Uninitialized;
// The largest call the kernels here are usually allocated for, and the default block size of the
// render helpers.
constexpr uint32_t kMaxFrames = 4096;

struct Stereo {
    std::vector<float> l, r;
};

// Renders `frames` frames of constant input (NaN allowed) in calls of at most `block` frames.
Stereo renderConstant(TavrelKernel& k, int64_t frames, float inL, float inR, uint32_t block = kMaxFrames) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<float> l(block, inL), r(block, inR);
    // 10000 frames at the default block become calls of 4096, 4096 and 1808. The output pointers
    // advance with `done`, while the constant input is read from its start in every call. Zero
    // frames make no call at all, so a pending switch would stay unapplied.
    for (int64_t done = 0; done < frames;) {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(block, frames - done));
        EXPECT_EQ(k.render(n, l.data(), r.data(), out.l.data() + done, out.r.data() + done), TavrelKernel::noErr);
        done += n;
    }
    return out;
}

Stereo renderSilence(TavrelKernel& k, int64_t frames) { return renderConstant(k, frames, 0.0f, 0.0f); }

// A frame on the tape is a left sample followed by a right one.
float tapeLeft(const TavrelKernel& k, int64_t f) { return k.loop.frameAt(f)[0]; }
float tapeRight(const TavrelKernel& k, int64_t f) { return k.loop.frameAt(f)[1]; }

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kernel.allocateRenderResources(kMaxFrames)); }

    // A loop of `frames` frames whose left sample at f is `left(f)` and right `right(f)`,
    // with record off, play on and the playhead at 0.
    template <typename L, typename R>
    void makeLoop(int64_t frames, L left, R right) {
        // Play is on in a fresh kernel, so turning record on starts a first take. `frames` must be
        // above 4800 at the default rate, or the take is discarded and the check on loopFrames
        // below fails.
        kernel.setParameter(TavrelKernel::recordAddress, 1);
        renderSilence(kernel, frames);
        kernel.setParameter(TavrelKernel::playAddress, 0);  // stopping ends the take without a tail
        // The kernel closes the loop in this call. Play is off, so the frame does not move the
        // playhead away from 0.
        renderSilence(kernel, 1);
        ASSERT_EQ(kernel.loopFrames.load(), frames);
        ASSERT_EQ(kernel.playhead.load(), 0);
        kernel.setParameter(TavrelKernel::recordAddress, 0);
        kernel.setParameter(TavrelKernel::playAddress, 1);
        // Writing the tape directly gives exact samples, free of the record envelope's fade-in.
        for (int64_t f = 0; f < frames; ++f) {
            kernel.loop.frameAt(f)[0] = left(f);
            kernel.loop.frameAt(f)[1] = right(f);
        }
    }
    void makeConstantLoop(int64_t frames, float value) {
        makeLoop(
            frames, [=](int64_t) { return value; }, [=](int64_t) { return value; });
    }

    TavrelKernel kernel;
};

// [SECTION] Construction and render resources

TEST(TavrelKernel, StartsEmptyWithPlayAndMonitorOnAndAOneMinuteTape) {
    TavrelKernel k;
    EXPECT_FALSE(k.layering.load());
    EXPECT_TRUE(k.playing.load());
    EXPECT_FALSE(k.reversed.load());
    EXPECT_TRUE(k.monitorOn.load());
    EXPECT_FALSE(k.clearRequested.load());
    EXPECT_EQ(k.playhead.load(), 0);
    EXPECT_EQ(k.loopFrames.load(), 0);
    // 12 chunks of 240000 frames make 2880000, which is 60 seconds at 48000 frames a second; the
    // 4800 below is a tenth of a second at that rate.
    EXPECT_EQ(k.loop.chunkFrames, 240000);
    EXPECT_EQ(k.loop.maxChunks, 12);
    EXPECT_EQ(k.loop.capacity(), 2880000);
    EXPECT_EQ(k.shortestDiscardedTake, 4800);
    EXPECT_EQ(k.loop.residentChunks(), 0) << "construction allocates no chunk";
}

TEST(TavrelKernel, TapeAndShortestTakeFollowTheHostRate) {
    TavrelKernel k(44100.0);
    // 2646000 frames, again one minute, and the shortest take stays a tenth of a second.
    EXPECT_EQ(k.loop.capacity(), 44100 * 60);
    EXPECT_EQ(k.shortestDiscardedTake, 4410);
}

TEST(TavrelKernel, AllocationMakesTheWholeTapeResidentOnceAndKeepsItAcrossDeallocation) {
    TavrelKernel k;
    ASSERT_TRUE(k.allocateRenderResources(kMaxFrames));
    EXPECT_EQ(k.scratchCapacity(), kMaxFrames);
    EXPECT_EQ(k.loop.residentChunks(), 12);
    EXPECT_EQ(k.loop.poolSize(), 4u);
    std::vector<float*> chunks;
    // The addresses are kept so that the second allocation can be shown to reuse the same memory,
    // not merely the same number of chunks.
    for (int64_t c = 0; c < k.loop.maxChunks; ++c) chunks.push_back(k.loop.chunk(c));

    k.deallocateRenderResources();
    EXPECT_EQ(k.scratchCapacity(), 0u);
    // A smaller maximum than before: the scratch must follow the new request, while the tape must
    // stay untouched.
    ASSERT_TRUE(k.allocateRenderResources(256));
    EXPECT_EQ(k.scratchCapacity(), 256u);
    EXPECT_EQ(k.loop.residentChunks(), 12) << "a second allocation finds the tape complete";
    for (int64_t c = 0; c < k.loop.maxChunks; ++c) EXPECT_EQ(k.loop.chunk(c), chunks[c]) << "chunk " << c;
}

TEST(TavrelKernel, RefusesCallsItHasNoBuffersForAndTouchesNothing) {
    struct Case {
        const char* name;
        bool allocate;
        uint32_t frames;
        int32_t status;
    };
    // The limit is inclusive: 4096 frames render, 4097 are refused whole rather than cut short.
    const Case cases[] = {
        {"before allocation", false, 1, kUninitialized},
        {"one frame over the maximum", true, kMaxFrames + 1, kUninitialized},
        {"exactly the maximum", true, kMaxFrames, TavrelKernel::noErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavrelKernel k;
        if (c.allocate) {
            ASSERT_TRUE(k.allocateRenderResources(kMaxFrames));
        }
        k.setParameter(TavrelKernel::recordAddress, 1);  // an event of this call stays applied
        k.clearRequested = true;
        // 7.0 is a value this input could not produce, so finding it afterwards shows that the
        // output was not written. The buffers hold one frame more than is asked for.
        std::vector<float> in(c.frames + 1, 0.25f), outL(c.frames + 1, 7.0f), outR(c.frames + 1, 7.0f);
        EXPECT_EQ(k.render(c.frames, in.data(), in.data(), outL.data(), outR.data()), c.status);
        if (c.status == kUninitialized) {
            EXPECT_TRUE(k.layering.load());
            EXPECT_EQ(outL[0], 7.0f);
            EXPECT_EQ(outR[0], 7.0f);
            EXPECT_TRUE(k.clearRequested.load()) << "the request waits for a call that renders";
            EXPECT_EQ(k.playhead.load(), 0);
        } else {
            EXPECT_FALSE(k.clearRequested.load());
            EXPECT_FALSE(k.layering.load()) << "clearing turns record off";
            // The clear has left no loop, so the output is the monitored input alone, and 0.25 is
            // low enough to pass the soft clip unchanged.
            EXPECT_EQ(outL[0], 0.25f);
        }
    }
}

TEST(TavrelKernel, RenderingDoesNotAllocate) {
    TAVREL_SKIP_WITHOUT_REPLACEABLE_ALLOCATOR();
    TavrelKernel k;
    ASSERT_TRUE(k.allocateRenderResources(kMaxFrames));
    // The buffers are made before counting starts, so what is counted comes from the kernel's
    // calls.
    std::vector<float> in(kMaxFrames, 0.3f), outL(kMaxFrames), outR(kMaxFrames);
    const uint8_t toggle[3] = {0x90, 24, 100};
    const uint8_t clear[3] = {0x90, 27, 100};

    // The count is reset before the flag goes up, and the flag goes down before the check, because
    // a failing EXPECT allocates its message.
    allocations = 0;
    countAllocations = true;
    k.handleMIDI(toggle, 3);
    // Three calls make 12288 frames, well over 4800, so the second toggle closes a loop instead of
    // discarding the take.
    for (int i = 0; i < 3; ++i) k.render(kMaxFrames, in.data(), in.data(), outL.data(), outR.data());  // first take
    k.handleMIDI(toggle, 3);
    // Null right buffers here and null inputs below take the kernel through its fallback paths
    // while it is still being counted.
    for (int i = 0; i < 3; ++i) k.render(kMaxFrames, in.data(), nullptr, outL.data(), nullptr);  // loop
    k.setParameter(TavrelKernel::reverseAddress, 1);
    k.render(kMaxFrames, nullptr, nullptr, outL.data(), outR.data());
    k.handleMIDI(clear, 3);
    // The request from note 27 is carried out in this call, so clearing is counted as well.
    k.render(kMaxFrames, in.data(), in.data(), outL.data(), outR.data());
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
}

// [SECTION] First take

TEST_F(KernelTest, FirstTakeOfMoreThan4800FramesBecomesTheLoopAndShorterOnesLeaveNothing) {
    struct Case {
        int64_t taken;
        int64_t loopFrames;
        int64_t playheadAfter10000;  // frames rendered with record off after the take
    };
    // 4800 frames is still too short and 4801 is the first length kept. The loop of 4801 then
    // plays from 0 for 10000 frames, which is two full rounds and 398 more, so the playhead ends
    // at 398.
    const Case cases[] = {{4800, 0, 0}, {4801, 4801, 10000 % 4801}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        TavrelKernel k;
        ASSERT_TRUE(k.allocateRenderResources(kMaxFrames));
        k.setParameter(TavrelKernel::recordAddress, 1);
        renderConstant(k, c.taken, 0.25f, -0.25f);
        // During a first take the playhead counts the frames taken, and loopFrames stays 0 until
        // the take ends.
        EXPECT_EQ(k.playhead.load(), c.taken);
        EXPECT_EQ(k.loopFrames.load(), 0);
        // The record envelope rises from 0, so the first frame is stored at one step of it, the
        // input times the coefficient. The opposite signs would show up swapped channels.
        EXPECT_FLOAT_EQ(tapeLeft(k, 0), 0.25f * looper::kEnvelopeCoefficient) << "the first frame already writes";
        EXPECT_FLOAT_EQ(tapeRight(k, 0), -0.25f * looper::kEnvelopeCoefficient);

        k.setParameter(TavrelKernel::recordAddress, 0);
        renderConstant(k, 10000, 0.25f, -0.25f);
        EXPECT_EQ(k.loopFrames.load(), c.loopFrames);
        EXPECT_EQ(k.playhead.load(), c.playheadAfter10000);
        // If the 10000 frames after the discarded take were still recorded, they would land on
        // frames 4800 to 14799, which the loop below covers.
        if (c.loopFrames == 0) {
            // The release tail of a discarded take is not recorded as a new take.
            for (int64_t f = c.taken; f < 15000; ++f) ASSERT_EQ(tapeLeft(k, f), 0.0f) << "frame " << f;
            k.setParameter(TavrelKernel::recordAddress, 1);
            renderConstant(k, 10, 0.5f, 0.5f);
            EXPECT_EQ(k.playhead.load(), 10) << "the next take starts at frame 0";
            EXPECT_FLOAT_EQ(tapeLeft(k, 0), 0.5f * looper::kEnvelopeCoefficient);
        } else {
            // Record fades out instead of cutting off. The loop is already playing from frame 0 by
            // then, so the fading input is added to samples that are there.
            EXPECT_GT(tapeLeft(k, 0), 0.25f * looper::kEnvelopeCoefficient)
                << "the release tail lands on the loop's first frames";
            renderSilence(k, 60000);
            // Compared exactly, because a glide that multiplies by a factor each frame comes ever
            // closer to zero without stopping there in good time.
            EXPECT_EQ(k.recordEnvelope(), 0.0f) << "the glide ends at zero, not on a denormal";
        }
    }
}

TEST_F(KernelTest, FirstTakeThatFillsTheTapeClosesAtCapacityAndGoesOnAsOverdub) {
    const int64_t capacity = kernel.loop.capacity();
    kernel.setParameter(TavrelKernel::recordAddress, 1);
    renderConstant(kernel, capacity - 3, 0.1f, -0.1f);
    // Three of these ten frames fit on the tape and the other seven are not stored.
    renderConstant(kernel, 10, 0.1f, -0.1f);
    EXPECT_EQ(kernel.loopFrames.load(), 0) << "the loop closes on the call after the tape fills";
    EXPECT_EQ(kernel.playhead.load(), capacity) << "a full tape takes no more frames";

    // Read before the next call, because that call overdubs this very frame.
    const float first = tapeLeft(kernel, 0);
    const Stereo out = renderConstant(kernel, 10, 0.1f, -0.1f);
    EXPECT_EQ(kernel.loopFrames.load(), capacity);
    EXPECT_EQ(kernel.playhead.load(), 10);
    EXPECT_TRUE(kernel.layering.load());
    EXPECT_FLOAT_EQ(out.l[0], first + 0.1f) << "the output carries the tape as it was, plus the input";
    // The tolerance leaves room for an envelope that has come very near 1 without being exactly 1.
    EXPECT_NEAR(tapeLeft(kernel, 0), first + 0.1f, 1e-4) << "record still on: overdub";
    EXPECT_NEAR(tapeLeft(kernel, capacity - 1), 0.1f, 1e-5) << "the take reached the tape's last frame";
}

TEST_F(KernelTest, StoppingPlayEndsTheFirstTakeLikeStoppingRecord) {
    kernel.setParameter(TavrelKernel::recordAddress, 1);
    renderConstant(kernel, 6000, 0.2f, 0.2f);
    kernel.setParameter(TavrelKernel::playAddress, 0);
    const Stereo out = renderConstant(kernel, 100, 0.2f, 0.2f);
    EXPECT_EQ(kernel.loopFrames.load(), 6000);
    EXPECT_EQ(kernel.playhead.load(), 0) << "stopped: the position does not move";
    // Turning play off ends the take but leaves the record switch on, unlike note 26, which turns
    // both off.
    EXPECT_TRUE(kernel.layering.load());
    // The loop is stopped, so nothing is added to the input of 0.2.
    EXPECT_FLOAT_EQ(out.l[99], 0.2f) << "the monitored input still passes";
}

// [SECTION] Switches, notes and requests

TEST_F(KernelTest, ParameterValuesAtOrAboveOneHalfTurnASwitchOn) {
    struct Case {
        uint64_t address;
        float value;
        bool on;
    };
    const Case cases[] = {
        {0, 0.5f, true}, {0, 0.49f, false}, {1, 0.6f, true}, {1, 0.4f, false},
        {2, 1.0f, true}, {2, 0.0f, false},  {3, 0.5f, true}, {3, 0.49f, false},
    };
    // Indexed by parameter address: 0 is record, 1 play, 2 reverse and 3 monitor.
    const std::atomic<bool>* fields[] = {&kernel.layering, &kernel.playing, &kernel.reversed, &kernel.monitorOn};
    for (const Case& c : cases) {
        // The switch is first set to the opposite value, so a call that did nothing would fail the
        // case.
        kernel.setParameter(c.address, !c.on ? 1.0f : 0.0f);
        kernel.setParameter(c.address, c.value);
        EXPECT_EQ(fields[c.address]->load(), c.on) << "address " << c.address << " value " << c.value;
    }
    // An unknown address must not disturb the switches, which still obey the two calls after it.
    kernel.setParameter(4, 1.0f);  // no such switch
    kernel.setParameter(0, 0.0f);
    kernel.setParameter(1, 1.0f);
    EXPECT_FALSE(kernel.layering.load());
    EXPECT_TRUE(kernel.playing.load());
}

TEST_F(KernelTest, NoteOns24To27RecordPlayStopAndClear) {
    // The status byte holds the message kind in its high half and the channel in its low half: 0x9
    // is a note-on, so 0x93 is a note-on on channel 4 and 0x9F one on channel 16.
    struct Msg {
        uint8_t status, note, velocity;
    };
    struct Case {
        const char* name;
        bool layering, playing;  // before
        std::vector<Msg> notes;
        bool layeringAfter, playingAfter, clearAfter;
    };
    const Case cases[] = {
        {"24 toggles record on", false, true, {{0x90, 24, 100}}, true, true, false},
        {"24 toggles record off", true, true, {{0x90, 24, 100}}, false, true, false},
        {"24 with velocity 0 is a note-off", false, true, {{0x90, 24, 0}}, false, true, false},
        {"24 on channel 16, velocity 1", false, true, {{0x9F, 24, 1}}, true, true, false},
        {"two 24s in one call cancel out", false, true, {{0x90, 24, 100}, {0x93, 24, 64}}, false, true, false},
        {"note-off 24 is ignored", false, true, {{0x80, 24, 100}}, false, true, false},
        {"controller 24 is ignored", false, true, {{0xB0, 24, 100}}, false, true, false},
        {"25 plays", false, false, {{0x90, 25, 100}}, false, true, false},
        {"26 stops play and record", true, true, {{0x90, 26, 100}}, false, false, false},
        {"27 asks for a clear", false, true, {{0x90, 27, 100}}, false, true, true},
        {"other notes are ignored", false, true, {{0x90, 23, 100}, {0x90, 28, 100}}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases share one kernel, so its state is set directly. Nothing is rendered in
        // between: notes change the switches at once, while a clear stays a request and can be
        // read back.
        kernel.layering = c.layering;
        kernel.playing = c.playing;
        kernel.clearRequested = false;
        for (const Msg& m : c.notes) {
            const uint8_t bytes[3] = {m.status, m.note, m.velocity};
            kernel.handleMIDI(bytes, 3);
        }
        EXPECT_EQ(kernel.layering.load(), c.layeringAfter);
        EXPECT_EQ(kernel.playing.load(), c.playingAfter);
        EXPECT_EQ(kernel.clearRequested.load(), c.clearAfter);
    }
    // Note 24 would turn record on if the missing third byte were read or assumed.
    const uint8_t truncated[2] = {0x90, 24};
    kernel.layering = false;
    kernel.handleMIDI(truncated, 2);
    EXPECT_FALSE(kernel.layering.load()) << "a message without a velocity is ignored";
}

TEST_F(KernelTest, ClearDuringAFirstTakeEmptiesAndTheNextTakeStartsAtFrameZero) {
    kernel.setParameter(TavrelKernel::recordAddress, 1);
    renderConstant(kernel, 2000, 0.5f, 0.5f);
    kernel.clearRequested = true;
    // The clear comes at the start of the call and turns record off, so none of these 3000 frames
    // starts a new take.
    renderConstant(kernel, 3000, 0.5f, 0.5f);
    EXPECT_FALSE(kernel.layering.load());
    EXPECT_FALSE(kernel.clearRequested.load());
    EXPECT_EQ(kernel.loopFrames.load(), 0);
    EXPECT_EQ(kernel.playhead.load(), 0);

    kernel.setParameter(TavrelKernel::recordAddress, 1);
    renderConstant(kernel, 10, 0.25f, 0.25f);
    EXPECT_EQ(kernel.playhead.load(), 10);
    // Equality with a single envelope step shows two things: the old 0.5 take is not added to, and
    // the envelope has started from 0 again.
    EXPECT_FLOAT_EQ(tapeLeft(kernel, 0), 0.25f * looper::kEnvelopeCoefficient) << "the new take overwrites the old one";
}

TEST_F(KernelTest, ClearWhileLoopingLeavesOnlyTheMonitoredInput) {
    makeConstantLoop(5000, 0.5f);
    kernel.clearRequested = true;
    const Stereo out = renderConstant(kernel, 100, 0.1f, 0.1f);
    EXPECT_EQ(kernel.loopFrames.load(), 0);
    // The first sample is already free of the loop: 0.1, where a clear applied later would have
    // given 0.6.
    EXPECT_FLOAT_EQ(out.l[0], 0.1f);
}

// [SECTION] Playback

TEST_F(KernelTest, ReversedPlaybackWrapsFromTheStartToTheEndAndBack) {
    const int64_t n = 5000;
    // Adding 1 to f makes every frame's sample distinct and none zero, so a wrong frame or silence
    // shows. The highest value is 0.5, below where the soft clip begins to bend.
    makeLoop(
        n, [](int64_t f) { return (f + 1) * 1e-4f; }, [](int64_t f) { return -(f + 1) * 1e-4f; });
    struct Step {
        bool reversed;
        std::vector<int64_t> framesHeard;
        int64_t playheadAfter;
    };
    // The playhead is the next frame to be heard, in either direction. Reversed from 0, frames 0,
    // 4999 and 4998 sound and 4997 is next; turning forward starts with that same 4997, then wraps
    // from 4999 to 0 and leaves 1.
    const Step steps[] = {
        {true, {0, 4999, 4998}, 4997},
        {false, {4997, 4998, 4999, 0}, 1},
        {true, {1, 0, 4999}, 4998},
    };
    for (const Step& s : steps) {
        kernel.setParameter(TavrelKernel::reverseAddress, s.reversed ? 1 : 0);
        const Stereo out = renderSilence(kernel, static_cast<int64_t>(s.framesHeard.size()));
        for (size_t i = 0; i < s.framesHeard.size(); ++i) {
            EXPECT_FLOAT_EQ(out.l[i], (s.framesHeard[i] + 1) * 1e-4f) << "output " << i;
            EXPECT_FLOAT_EQ(out.r[i], -(s.framesHeard[i] + 1) * 1e-4f) << "output " << i;
        }
        EXPECT_EQ(kernel.playhead.load(), s.playheadAfter);
    }
}

TEST_F(KernelTest, PlayAndMonitorDecideWhatIsHeard) {
    struct Case {
        const char* name;
        // Empty means that no loop is recorded for the case, which differs from a loop of silence.
        std::optional<float> loopSample;
        bool play, monitor;
        float input, expected;
    };
    // The soft clip works on the sum: loop 0.5 plus input 1.0 is 1.5, past the point where the
    // output reaches 1.0. An input of 1.0 alone comes out as 0.9166667, which is 11/12.
    const Case cases[] = {
        {"no loop, monitored input passes", std::nullopt, true, true, 0.5f, 0.5f},
        {"no loop, monitor off is silence", std::nullopt, true, false, 0.5f, 0.0f},
        {"stopped, monitored input is soft-clipped", std::nullopt, false, true, 1.0f, 0.9166667f},
        {"stopped, monitor off is silence", std::nullopt, false, false, 1.0f, 0.0f},
        {"loop 0.5 plus input 1.0 clips to 1.0", 0.5f, true, true, 1.0f, 1.0f},
        {"loop alone with monitor off", 0.5f, true, false, 1.0f, 0.5f},
        {"stopped loop is silent, input passes", 0.5f, false, true, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavrelKernel k;
        ASSERT_TRUE(k.allocateRenderResources(kMaxFrames));
        if (c.loopSample) {
            k.setParameter(TavrelKernel::recordAddress, 1);
            renderSilence(k, 5000);
            k.setParameter(TavrelKernel::recordAddress, 0);
            // With play off as well as record, the single frame below closes the loop without
            // recording a fading tail or moving the playhead.
            k.setParameter(TavrelKernel::playAddress, 0);
            renderSilence(k, 1);
            ASSERT_EQ(k.loopFrames.load(), 5000);
            for (int64_t f = 0; f < 5000; ++f) k.loop.frameAt(f)[0] = k.loop.frameAt(f)[1] = *c.loopSample;
        }
        k.setParameter(TavrelKernel::playAddress, c.play);
        k.setParameter(TavrelKernel::monitorAddress, c.monitor);
        // Play and monitor are set just before, and the last of three frames is checked.
        const Stereo out = renderConstant(k, 3, c.input, c.input);
        EXPECT_FLOAT_EQ(out.l[2], c.expected);
        EXPECT_FLOAT_EQ(out.r[2], c.expected);
    }
}

TEST_F(KernelTest, OutputIsSoftClippedAndNonFiniteInputIsSilence) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float input, expected;
    };
    // Up to about 2/3 the input passes unchanged, from there it bends, and at about 4/3 it reaches
    // 1.0 and stays there. NaN and both infinities give 0 rather than the full level that clipping
    // alone would give an infinity.
    const Case cases[] = {
        {0.5f, 0.5f},         {0.6666667f, 0.6666667f}, {1.0f, 0.9166667f}, {1.3333334f, 1.0f}, {2.0f, 1.0f},
        {-1.0f, -0.9166667f}, {-5.0f, -1.0f},           {nan, 0.0f},        {inf, 0.0f},        {-inf, 0.0f},
    };
    for (const Case& c : cases) {
        // The right channel gets the negated input, so each case also checks that the curve is
        // symmetric. No loop is recorded, so one case leaves no sound for the next.
        const Stereo out = renderConstant(kernel, 1, c.input, -c.input);
        EXPECT_FLOAT_EQ(out.l[0], c.expected) << "input " << c.input;
        EXPECT_FLOAT_EQ(out.r[0], c.expected == 0.0f ? 0.0f : -c.expected) << "input " << c.input;
    }
}

TEST_F(KernelTest, NonFiniteInputRecordsSilence) {
    kernel.setParameter(TavrelKernel::recordAddress, 1);
    // A NaN on the tape would survive every later overdub, since adding to it gives NaN again;
    // this checks that it is stopped before it is stored.
    renderConstant(kernel, 5000, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    kernel.setParameter(TavrelKernel::recordAddress, 0);
    // Record off closes the loop at the start of this call, and 5000 frames play it exactly once,
    // so output f is tape frame f.
    const Stereo out = renderConstant(kernel, 5000, 0.0f, 0.0f);
    ASSERT_EQ(kernel.loopFrames.load(), 5000);
    for (int64_t f = 0; f < 5000; ++f) {
        ASSERT_EQ(tapeLeft(kernel, f), 0.0f) << f;
        ASSERT_EQ(tapeRight(kernel, f), 0.0f) << f;
        ASSERT_EQ(out.l[f], 0.0f) << f;
    }
}

TEST_F(KernelTest, WithoutInputTheLoopPlaysAndOverdubAddsSilence) {
    makeConstantLoop(5000, 0.5f);
    kernel.setParameter(TavrelKernel::recordAddress, 1);
    std::vector<float> outL(100), outR(100);
    // Null input counts as silence, even with monitor and record on.
    ASSERT_EQ(kernel.render(100, nullptr, nullptr, outL.data(), outR.data()), TavrelKernel::noErr);
    EXPECT_FLOAT_EQ(outL[99], 0.5f);
    EXPECT_FLOAT_EQ(outR[99], 0.5f);
    // Frame 50 was overdubbed in that call, so 0.5 shows that recording silence over the loop does
    // not fade what is there.
    EXPECT_FLOAT_EQ(tapeLeft(kernel, 50), 0.5f);
    EXPECT_EQ(kernel.playhead.load(), 100);
}

TEST_F(KernelTest, OutputBufferLayouts) {
    makeConstantLoop(5000, 0.5f);
    // The channels differ so that each check tells which one it sees: left is 0.125 + 0.5 = 0.625
    // and right is -0.25 + 0.5 = 0.25.
    std::vector<float> inL(8, 0.125f), inR(8, -0.25f), out(8), shared(8, 0.125f);

    // With no right output both channels are written to the left buffer, and the right one comes
    // last.
    ASSERT_EQ(kernel.render(8, inL.data(), inR.data(), out.data(), nullptr), TavrelKernel::noErr);
    EXPECT_FLOAT_EQ(out[7], 0.25f) << "one output buffer ends up holding the right channel";

    ASSERT_EQ(kernel.render(8, inL.data(), inR.data(), nullptr, nullptr), TavrelKernel::noErr)
        << "no output buffer: the scratch takes it";

    // If the left output were written before the right input was read, the right channel would
    // start from 0.625 instead of 0.125 and come out far louder.
    ASSERT_EQ(kernel.render(8, shared.data(), shared.data(), shared.data(), shared.data()), TavrelKernel::noErr);
    EXPECT_FLOAT_EQ(shared[7], 0.625f) << "input and output on one buffer: the input is read first";

    ASSERT_EQ(kernel.render(8, inL.data(), nullptr, out.data(), shared.data()), TavrelKernel::noErr);
    EXPECT_FLOAT_EQ(shared[7], 0.625f) << "a single input buffer feeds both channels";
    // Four calls of 8 frames, so the call without any output buffer moved the playhead too.
    EXPECT_EQ(kernel.playhead.load(), 32);
}

TEST_F(KernelTest, LoopSurvivesDeallocationAndReallocation) {
    makeLoop(
        5000, [](int64_t f) { return f * 1e-4f; }, [](int64_t) { return 0.0f; });
    renderSilence(kernel, 1234);
    kernel.deallocateRenderResources();
    std::vector<float> out(16);
    // The refused call leaves the playhead at 1234, which is why playback goes on from exactly
    // there.
    EXPECT_EQ(kernel.render(16, nullptr, nullptr, out.data(), out.data()), kUninitialized);
    ASSERT_TRUE(kernel.allocateRenderResources(kMaxFrames));
    EXPECT_EQ(kernel.loopFrames.load(), 5000);
    // The left sample at f is f * 1e-4, so the output value names the frame: 0.1234, then 0.1235.
    const Stereo after = renderSilence(kernel, 2);
    EXPECT_FLOAT_EQ(after.l[0], 1234 * 1e-4f);
    EXPECT_FLOAT_EQ(after.l[1], 1235 * 1e-4f);
}

// [SECTION] Threads

TEST(TavrelKernel, SwitchesWrittenFromAnotherThreadReachTheNextCall) {
    TavrelKernel k;
    ASSERT_TRUE(k.allocateRenderResources(256));
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 2000; ++i) {
            // The address steps through the four switches and the value changes after every four
            // writes: 0 to 3 turn them off, 4 to 7 turn them on, and so on.
            k.setParameter(static_cast<uint64_t>(i % 4), (i / 4) % 2 ? 1.0f : 0.0f);
            // Clear requests land at 0, 97, 194 and so on, 21 in all, between switch changes and
            // while the other thread may be rendering.
            if (i % 97 == 0) k.clearRequested = true;
            (void)k.playhead.load(std::memory_order_relaxed);
            (void)k.loopFrames.load(std::memory_order_relaxed);
        }
        done = true;
    });
    std::vector<float> in(256, 0.1f), out(256);
    while (!done) k.render(256, in.data(), in.data(), out.data(), out.data());
    // The other thread must be finished before the switches are set for the last time, or it could
    // change them again.
    host.join();

    k.setParameter(TavrelKernel::playAddress, 0);
    k.setParameter(TavrelKernel::monitorAddress, 0);
    k.render(256, in.data(), in.data(), out.data(), out.data());
    // What the loop holds now depends on how the threads ran, but with play and monitor both off
    // the output must be silent whatever is on the tape.
    EXPECT_EQ(out[255], 0.0f) << "stopped with monitor off";
}

}  // namespace
}  // namespace tavrel
