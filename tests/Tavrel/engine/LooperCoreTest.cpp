// The looper core against the plain per-frame step it replaced, side by side and bit for bit:
// every output sample, tape sample, playhead, lap, envelope and peak, over seams, chunk edges,
// missing chunks, envelope glides and both directions.
#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Tavrel/engine/render/LoopBuffer.h"
#include "Tavrel/engine/render/LooperCore.h"

namespace tavrel {
namespace {

// [SECTION] The reference: the per-frame step as the engine ran it, kept as it was.
namespace reference {

// Three pieces that meet without a jump: x itself up to 2/3, a curve in between, and plus or minus
// 1 from 4/3 on. At x = 1 the curve has t = 0.5 and gives 1 - 0.25/3, about 0.917. NaN fails both
// comparisons, so it runs through the arithmetic and comes out as NaN.
inline float softClip(float x) {
    constexpr float lower = 2.0f / 3.0f;
    constexpr float upper = 4.0f / 3.0f;
    const float a = std::fabs(x);
    if (a <= lower) return x;
    const float s = x < 0.0f ? -1.0f : 1.0f;
    if (a >= upper) return s;
    const float t = (upper - a) / lower;
    return s * (1.0f - t * t / 3.0f);
}

// This runs before the gain is applied, so an infinite or NaN gain can still produce samples that
// are not finite.
inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// What one pass hands to the next. While loopFrames is 0 there is no loop yet and pos is the
// length of the first take so far; afterwards pos is the playhead within the loop.
struct State {
    float env = 0.0f;
    bool prevFirstRec = false;
    int64_t loopFrames = 0;
    int64_t pos = 0;
    int64_t laps = 0;
};

// Steps 9 to 13 of the render pass (first take released, loop geometry, per frame).
void pass(State& st, const looper::Pass& p, const float* inL, const float* inR, const LoopBuffer& loop,
          int64_t firstTakeMinimum, looper::PassPeaks& peaks) {
    const bool target = p.target;
    int64_t pos = st.pos;
    if (st.loopFrames == 0 && st.prevFirstRec && !target) {
        // The comparison is strict: with a minimum of 600, a take of 601 frames becomes the loop
        // and one of 600 is dropped. A kept take leaves env alone, so while playback goes on its
        // fade-out is overdubbed onto the start of the new loop. A dropped take resets env, so
        // nothing of it fades into the next one.
        if (pos > firstTakeMinimum) {
            st.loopFrames = pos;
        } else {
            st.env = 0.0f;
        }
        pos = 0;
    }
    // Taken after the closing step above, so a take that has just become a loop no longer counts
    // as a first take.
    st.prevFirstRec = st.loopFrames == 0 && target;

    const int64_t frames = st.loopFrames;
    const int64_t loopLen = std::max<int64_t>(frames, 1);
    // The test for frames >= 1 protects the first take: loopLen is 1 while there is no loop, and
    // without the test pos would go back to 0 at the start of each pass.
    if (frames >= 1 && pos >= loopLen) pos = 0;
    const int64_t capacity = loop.capacity();
    const float envTarget = target ? 1.0f : 0.0f;
    float env = st.env;
    float maxInL = 0, maxInR = 0, maxOutL = 0, maxOutR = 0;

    for (uint32_t i = 0; i < p.frames; ++i) {
        const float inLeft = finiteOrZero(inL[i]) * p.gainL;
        const float inRight = finiteOrZero(inR[i]) * p.gainR;
        // The envelope moves before it is used, and it moves while playback is stopped too, so a
        // fade goes on even though nothing is written.
        env += (envTarget - env) * looper::kEnvelopeCoefficient;
        // The glide removes only a fraction of what is left each frame; the floor ends it at
        // exactly 0.
        if (env < looper::kEnvelopeFloor) env = 0.0f;
        const bool writing = env > looper::kWritingThreshold;
        const float heardL = p.monitor ? inLeft : 0.0f;
        const float heardR = p.monitor ? inRight : 0.0f;
        float outL, outR;

        if (!p.playing) {
            outL = softClip(heardL);
            outR = softClip(heardR);
        } else if (frames == 0) {
            if (writing && pos < capacity) {
                // pos moves on even when the chunk is missing, so the take keeps its timing and
                // only the samples are lost. At capacity it stops, and requests() then turns the
                // full tape into a loop.
                if (float* s = loop.frameAt(pos)) {
                    s[0] = env * inLeft;
                    s[1] = env * inRight;
                }
                ++pos;
            }
            outL = softClip(heardL);
            outR = softClip(heardR);
        } else {
            float oldL = 0.0f, oldR = 0.0f;
            // The old sample is read before the overdub is added, and the output uses that old
            // value plus the monitored input. Reading after the write would let the new input be
            // heard from the tape in the same frame. A missing chunk plays as silence and drops
            // the write, but the playhead still moves.
            if (float* s = loop.frameAt(pos)) {
                oldL = s[0];
                oldR = s[1];
                if (writing) {
                    s[0] = oldL + env * inLeft;
                    s[1] = oldR + env * inRight;
                }
            }
            outL = softClip(oldL + heardL);
            outR = softClip(oldR + heardR);
            bool seam;
            // Either direction adds a lap at the seam. In a loop of 1000 frames, forwards goes
            // from 999 to 0 and backwards from 0 to 999.
            if (p.backwards) {
                --pos;
                seam = pos < 0;
                if (seam) pos = loopLen - 1;
            } else {
                ++pos;
                seam = pos >= loopLen;
                if (seam) pos = 0;
            }
            if (seam) ++st.laps;
        }
        p.outL[i] = outL;
        p.outR[i] = outR;
        // The order of the arguments matters: std::max returns its first argument when the
        // comparison with NaN fails, so a NaN sample leaves the peak as it was. An infinite sample
        // does become the peak.
        maxInL = std::max(maxInL, std::fabs(inLeft));
        maxInR = std::max(maxInR, std::fabs(inRight));
        maxOutL = std::max(maxOutL, std::fabs(outL));
        maxOutR = std::max(maxOutR, std::fabs(outR));
    }
    st.env = env;
    st.pos = pos;
    peaks = {maxInL, maxInR, maxOutL, maxOutR};
}

}  // namespace reference

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN equal another NaN with the same
// payload, neither of which == would do.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// [SECTION] Soft clip: the select form equals the branching one everywhere.

TEST(LooperCore, SoftClipMatchesTheBranchingFormOnEveryKindOfFloat) {
    const float specials[] = {0.0f,
                              -0.0f,
                              2.0f / 3.0f,
                              -2.0f / 3.0f,
                              4.0f / 3.0f,
                              -4.0f / 3.0f,
                              1.0f,
                              -1.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max()};
    for (float x : specials) EXPECT_EQ(bits(looper::softClip(x)), bits(reference::softClip(x))) << x;
    // A stride through all 2^32 bit patterns: both signs, every exponent, NaN payloads.
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 997) {
        // The counter has 64 bits because a 32-bit one could not reach the end value of 2^32 and
        // the loop would not end. The step of 997 leaves about 4.3 million patterns to check.
        const float x = std::bit_cast<float>(static_cast<uint32_t>(b));
        ASSERT_EQ(bits(looper::softClip(x)), bits(reference::softClip(x))) << std::hex << b;
    }
}

// [SECTION] The pass, old and new side by side.

// A tape of six 480-frame chunks of which the first four exist, so loops and takes cross chunk
// edges, run into missing chunks and fill the tape within a short script.
struct SmallTape {
    LoopBuffer loop{4, 0.01, 0.001, 48000.0};
    // Frames 0 to 1919 have memory behind them; from 1920 on, frameAt has no chunk to point into.
    SmallTape() { loop.ensure(0, 4); }
};
constexpr int64_t kMinimum = 600;  // takes of this many frames or fewer are discarded

// How the core's buffers overlap: not at all, outputs written over the inputs, or left and right
// outputs sharing one array.
enum class Layout { Separate, InPlace, OneBuffer };

// Counts how often the random script reached each situation. The test requires each count to be
// above zero, so a pass cannot come from a script that missed the hard cases.
struct Coverage {
    int64_t seamsForwards = 0, seamsBackwards = 0, settledOverdubs = 0, settledRest = 0, missingChunkLoops = 0,
            fullTapes = 0, firstTakesKept = 0, firstTakesDiscarded = 0, inPlace = 0, oneBuffer = 0;
};

// Drives the reference and the core with one random script, each on its own tape and with its own
// state. All choices come from one generator, so a seed repeats its whole run, and adding or
// removing a draw changes everything after it.
class SideBySide {
public:
    explicit SideBySide(uint32_t seed) : rng_(seed) {
        // Old takes left on the tape, identical on both.
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int64_t f = 0; f < oldTape_.loop.capacity(); ++f) {
            float* a = oldTape_.loop.frameAt(f);
            float* b = newTape_.loop.frameAt(f);
            if (!a) continue;
            // One draw feeds both tapes; a separate draw for each would make them differ before
            // the first pass.
            a[0] = b[0] = noise(rng_);
            a[1] = b[1] = noise(rng_);
        }
    }

    void run(int passes) {
        // ASSERT leaves only the function it stands in, so the loop has to look for a fatal
        // failure itself.
        for (int k = 0; k < passes && !::testing::Test::HasFatalFailure(); ++k) {
            // The count starts at 0, so the first pass opens a segment. A segment of 3 runs three
            // passes: its own first one, then those that bring the count to 2 and to 1.
            if (--segmentPasses_ <= 0) newSegment();
            requests();
            onePass(k);
        }
    }

    Coverage coverage;

private:
    // Switches held for a few passes, or long enough for the envelope to settle.
    void newSegment() {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        recording_ = u(rng_) < 0.5f;
        playing_ = u(rng_) < 0.85f;
        monitor_ = u(rng_) < 0.7f;
        backwards_ = u(rng_) < 0.4f;
        // Rarely, gains that overflow, are infinite or are not a number: the peaks must still agree.
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float gains[][2] = {{1, 1},         {1, 1},      {0.5f, 1},
                                  {1, 0.25f},     {0, 1},      {1.7f, 0.3f},
                                  {1e30f, 1e30f}, {inf, -inf}, {std::numeric_limits<float>::quiet_NaN(), 1}};
        const int rare = u(rng_) < 0.03f ? 6 + static_cast<int>(u(rng_) * 2.99f) : -1;
        // The factor is just under the number of choices, so even a draw of exactly 1.0 gives
        // index 5 and not 6, the first of the rare gains.
        const int g = rare >= 0 ? rare : static_cast<int>(u(rng_) * 5.99f);
        gainL_ = gains[g][0];
        gainR_ = gains[g][1];
        // Quiet and loud stretches too, so whole blocks of output miss the soft clip's knee.
        const float scales[] = {1.0f, 1.0f, 0.05f, 40.0f};
        inputScale_ = scales[static_cast<int>(u(rng_) * 3.99f)];
        segmentPasses_ = u(rng_) < 0.6f ? 1 + static_cast<int>(u(rng_) * 3) : 40 + static_cast<int>(u(rng_) * 200);
    }

    void requests() {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        const float r = u(rng_);
        if (r < 0.01f) {                 // clear
            old_ = {.laps = old_.laps};  // laps count on through a clear
            core_.clear();
            // Loop length and playhead are held here and passed to the core, so a clear has to
            // reset them separately.
            loopFrames_ = pos_ = 0;
        } else if (r < 0.025f && loopFrames_ > 0) {  // seek
            // One draw sets both playheads, and scaling by loopFrames_ - 1 keeps the target inside
            // the loop.
            pos_ = old_.pos = static_cast<int64_t>(u(rng_) * static_cast<float>(loopFrames_ - 1));
        } else if (r < 0.035f && loopFrames_ == 0 && pos_ > kMinimum) {  // mark
            // Closes the first take without waiting for the release. Recording may still be on, in
            // which case the next pass overdubs the new loop. With loopFrames no longer 0, the
            // later release does not close the take again.
            loopFrames_ = old_.loopFrames = pos_;
            pos_ = old_.pos = 0;
        }
        // Tape full, as the engine checks it among its requests.
        if (old_.loopFrames == 0 && old_.pos >= oldTape_.loop.capacity()) {
            old_.loopFrames = oldTape_.loop.capacity();
            old_.pos = 0;
            ++coverage.fullTapes;
        }
        // Asked on every pass, full or not; the comparison after the pass shows whether the core
        // decided as the reference did.
        core_.closeFullTape(loopFrames_, pos_, newTape_.loop.capacity());
    }

    float inputSample(std::uniform_real_distribution<float>& u) {
        const float r = u(rng_);
        if (r < 0.001f) return std::numeric_limits<float>::quiet_NaN();
        if (r < 0.002f) return -std::numeric_limits<float>::infinity();
        if (r < 0.003f) return -0.0f;
        if (r < 0.004f) return 1e-40f;  // a denormal
        // At scale 1 samples reach 1.5 and so cross both bends of the soft clip; at 0.05 they stay
        // within 0.075, at 40 they go up to 60.
        return (u(rng_) * 2.0f - 1.0f) * 1.5f * inputScale_;
    }

    void onePass(int k) {
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        // Empty and single-frame passes, sizes on either side of 256, and one longer than the
        // whole tape, which can cross a short loop's seam several times.
        const uint32_t sizes[] = {0, 1, 7, 64, 255, 256, 511, 4096};
        const uint32_t n =
            u(rng_) < 0.5f ? sizes[static_cast<int>(u(rng_) * 7.99f)] : 1 + static_cast<uint32_t>(u(rng_) * 600);
        inL_.resize(n);
        inR_.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            inL_[i] = inputSample(u);
            inR_[i] = inputSample(u);
        }
        const auto layout = static_cast<Layout>(static_cast<int>(u(rng_) * 2.99f));

        // One extra element holds -99 as a guard. The comparisons below cover n + 1 floats, so a
        // write just past the end is noticed.
        std::vector<float> oldL(n + 1, -99.0f), oldR(n + 1, -99.0f);
        std::vector<float> newL(n + 1, -99.0f), newR(n + 1, -99.0f);
        std::vector<float> workL = inL_, workR = inR_;
        // The guards go on before data() is taken below, since push_back may move the array.
        workL.push_back(-99.0f);
        workR.push_back(-99.0f);

        looper::Pass pass{.inL = inL_.data(),
                          .inR = inR_.data(),
                          .gainL = gainL_,
                          .gainR = gainR_,
                          .outL = newL.data(),
                          .outR = newR.data(),
                          .frames = n,
                          .playing = playing_,
                          .monitor = monitor_,
                          .backwards = backwards_,
                          .target = recording_ && playing_};
        // Copied before the layout changes the core's pointers, so the reference reads untouched
        // input even when the core overwrites its own.
        looper::Pass oldPass = pass;
        oldPass.outL = oldL.data();
        oldPass.outR = oldR.data();
        if (layout == Layout::InPlace) {
            pass.inL = pass.outL = workL.data();
            pass.inR = pass.outR = workR.data();
            ++coverage.inPlace;
        } else if (layout == Layout::OneBuffer) {
            // Both sides must share in the same way: within a frame the right sample is stored
            // after the left, so the right one is what remains.
            pass.outR = pass.outL;
            oldPass.outR = oldPass.outL;
            ++coverage.oneBuffer;
        }

        // What this pass covers, judged from the reference's state before it runs.
        const bool wasFirstTake = old_.loopFrames == 0 && old_.prevFirstRec && !pass.target;
        const int64_t takeBefore = old_.pos;
        // The glide nears 1 without having to land on it, so 0.99998 and above counts as settled.
        const float settledHigh = 1.0f - 2e-5f;
        if (old_.loopFrames > 0 && pass.playing && old_.env > settledHigh) ++coverage.settledOverdubs;
        if (old_.env == 0.0f && !pass.target && n > 0) ++coverage.settledRest;
        if (old_.loopFrames > oldTape_.loop.chunkFrames * 4 && pass.playing) ++coverage.missingChunkLoops;

        looper::PassPeaks oldPeaks, newPeaks;
        oldPass.peaks = &oldPeaks;
        pass.peaks = &newPeaks;
        const int64_t lapsBefore = old_.laps;
        reference::pass(old_, oldPass, inL_.data(), inR_.data(), oldTape_.loop, kMinimum, oldPeaks);
        // Counts passes with at least one seam, not the seams themselves.
        if (old_.laps > lapsBefore) ++(pass.backwards ? coverage.seamsBackwards : coverage.seamsForwards);
        if (wasFirstTake) ++(takeBefore > kMinimum ? coverage.firstTakesKept : coverage.firstTakesDiscarded);

        // The reference closes a released take inside its pass; the core needs this call first. It
        // may change loopFrames_ and pos_, so the pass gets its loop length only afterwards. A
        // released take of 900 frames thus renders as a loop of 900 from frame 0.
        core_.closeReleasedFirstTake(pass.target, loopFrames_, pos_, kMinimum);
        pass.loopFrames = loopFrames_;
        core_.render(pass, newTape_.loop, pos_, [&] { ++laps_; });

        SCOPED_TRACE(::testing::Message() << "pass " << k << ", " << n << " frames");
        ASSERT_EQ(old_.pos, pos_);
        ASSERT_EQ(old_.loopFrames, loopFrames_);
        ASSERT_EQ(old_.laps, laps_);
        ASSERT_EQ(old_.prevFirstRec, core_.prevFirstRec);
        ASSERT_EQ(bits(old_.env), bits(core_.recEnv));
        ASSERT_EQ(bits(oldPeaks.inL), bits(newPeaks.inL));
        ASSERT_EQ(bits(oldPeaks.inR), bits(newPeaks.inR));
        ASSERT_EQ(bits(oldPeaks.outL), bits(newPeaks.outL));
        ASSERT_EQ(bits(oldPeaks.outR), bits(newPeaks.outR));
        const float* gotL = pass.outL;
        const float* gotR = pass.outR;
        ASSERT_EQ(std::memcmp(oldPass.outL, gotL, (n + 1) * sizeof(float)), 0) << "left output";
        ASSERT_EQ(std::memcmp(oldPass.outR, gotR, (n + 1) * sizeof(float)), 0) << "right output";
        for (int64_t c = 0; c < oldTape_.loop.maxChunks; ++c) {
            const float* a = oldTape_.loop.chunk(c);
            const float* b = newTape_.loop.chunk(c);
            if (!a) continue;
            // Whole chunks are compared after every pass, so a stray write far from the playhead
            // shows up in the pass that made it.
            ASSERT_EQ(std::memcmp(a, b, oldTape_.loop.chunkStride * sizeof(float)), 0) << "tape chunk " << c;
        }
    }

    std::mt19937 rng_;
    SmallTape oldTape_, newTape_;
    reference::State old_;
    looper::Core core_;
    int64_t loopFrames_ = 0, pos_ = 0, laps_ = 0;
    std::vector<float> inL_, inR_;
    int segmentPasses_ = 0;
    bool recording_ = false, playing_ = true, monitor_ = true, backwards_ = false;
    float gainL_ = 1, gainR_ = 1, inputScale_ = 1;
};

TEST(LooperCore, EveryPassMatchesThePerFrameStepBitForBit) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        SideBySide sides(seed);
        sides.run(6000);
        // Stops at the first mismatch; the coverage counts of a run cut short would only add
        // misleading failures.
        if (HasFatalFailure()) return;
        // The script must have reached what it is meant to compare.
        const Coverage& c = sides.coverage;
        EXPECT_GT(c.seamsForwards, 0);
        EXPECT_GT(c.seamsBackwards, 0);
        EXPECT_GT(c.settledOverdubs, 0);
        EXPECT_GT(c.settledRest, 0);
        EXPECT_GT(c.missingChunkLoops, 0);
        EXPECT_GT(c.fullTapes, 0);
        EXPECT_GT(c.firstTakesKept, 0);
        EXPECT_GT(c.firstTakesDiscarded, 0);
        EXPECT_GT(c.inPlace, 0);
        EXPECT_GT(c.oneBuffer, 0);
    }
}

}  // namespace
}  // namespace tavrel
