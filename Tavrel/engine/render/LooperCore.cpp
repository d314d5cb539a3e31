// The runs of a looper pass (see LooperCore.h). Each run first steps frame by frame while the
// record envelope still glides, then, once the envelope sits on its fixed point (or can no
// longer reach the writing threshold), finishes with a loop specialised for that run's
// constant choices, which the compiler vectorises.
//
// Exactness: this file is built with -ffp-contract=off, so no multiply-add is fused and every
// sample is rounded exactly as the per-frame step rounds it. Peaks are taken as integer maxima
// of the magnitudes' bit patterns, which order non-negative floats exactly as floats do.
//
// Render thread only: no allocation, locks, logging or blocking calls in this file.
#include <bit>
#include <cstddef>
#include <cstring>

#include "Tavrel/engine/render/LooperCore.h"

// An AVX2 build of each run beside the portable one, picked once when the program loads. Not
// under ThreadSanitizer: it instruments the picker, which runs before its runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVREL_LOOPER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVREL_LOOPER_CLONES
#endif
#define TAVREL_INLINE inline __attribute__((always_inline))

namespace tavrel::looper::detail {
namespace {

// |x| as a bit pattern; NaN counts as 0, as a running std::max leaves it out. (Signed: GCC
// vectorises this maximum, not the unsigned one.)
TAVREL_INLINE int32_t magnitudeBits(float x) {
    const int32_t b = std::bit_cast<int32_t>(x) & 0x7fffffff;
    return b > 0x7f800000 ? 0 : b;
}

struct PeakBits {
    int32_t inL = 0, inR = 0, outL = 0, outR = 0;
};

void addPeaks(const Pass& pass, const PeakBits& bits) {
    if (!pass.peaks) return;
    PassPeaks& p = *pass.peaks;
    p.inL = std::max(p.inL, std::bit_cast<float>(bits.inL));
    p.inR = std::max(p.inR, std::bit_cast<float>(bits.inR));
    p.outL = std::max(p.outL, std::bit_cast<float>(bits.outL));
    p.outR = std::max(p.outR, std::bit_cast<float>(bits.outR));
}

// Eight floats as one value, for the block clip below: element-wise IEEE arithmetic, the same
// roundings as the scalar form (no contraction in this file), one AVX register in the AVX2 build.
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = int32_t __attribute__((vector_size(32)));

// Soft-clips `out` in place and raises `peak` by its magnitudes. Outside the knee
// (2/3 < |x| < 4/3) the curve is a select between x and ±1, so the knee's two divisions are paid
// only by blocks of 8 samples with a sample in it; NaN counts as in it and stays NaN.
TAVREL_INLINE void clipInPlace(float* out, size_t n, int32_t& peak) {
    constexpr float lower = 2.0f / 3.0f;
    constexpr float upper = 4.0f / 3.0f;
    const Floats8 one = {1, 1, 1, 1, 1, 1, 1, 1};
    const Floats8 zero = {};
    const Ints8 absMask = Ints8{} + 0x7fffffff;
    Ints8 p = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Floats8 x;
        std::memcpy(&x, out + i, sizeof x);
        const Floats8 a = reinterpret_cast<Floats8>(reinterpret_cast<Ints8>(x) & absMask);
        const Floats8 s = x < zero ? -one : one;
        const Ints8 linear = a <= lower;
        const Ints8 flat = a >= upper;
        const Ints8 knee = ~(linear | flat);
        int64_t lanes[4];
        std::memcpy(lanes, &knee, sizeof lanes);
        Floats8 clipped = s;
        if ((lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0) {
            const Floats8 t = (upper - a) / lower;
            const Floats8 curve = s * (1.0f - t * t / 3.0f);
            clipped = flat ? s : curve;
        }
        const Floats8 y = linear ? x : clipped;
        std::memcpy(out + i, &y, sizeof y);
        Ints8 bits = reinterpret_cast<Ints8>(y) & absMask;
        bits = bits > 0x7f800000 ? Ints8{} : bits;
        p = p > bits ? p : bits;
    }
    int32_t q = peak;
    for (int k = 0; k < 8; ++k) q = std::max(q, p[k]);
    for (; i < n; ++i) {
        out[i] = softClip(out[i]);
        q = std::max(q, magnitudeBits(out[i]));
    }
    peak = q;
}

// Eight consecutive buffer slots; Reversed puts the highest first (a block walked backwards,
// so that lane i always belongs to the block's tape frame i).
template <bool Reversed>
TAVREL_INLINE Floats8 load8(const float* p) {
    Floats8 v;
    std::memcpy(&v, p, sizeof v);
    if (Reversed) v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    return v;
}

template <bool Reversed>
TAVREL_INLINE void store8(float* p, Floats8 v) {
    if (Reversed) v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    std::memcpy(p, &v, sizeof v);
}

TAVREL_INLINE Ints8 magnitude8(Floats8 x) { return reinterpret_cast<Ints8>(x) & 0x7fffffff; }

// A running maximum of magnitude bits; NaN counts as 0.
TAVREL_INLINE Ints8 peak8(Ints8 peak, Ints8 bits) {
    bits = bits > 0x7f800000 ? Ints8{} : bits;
    return peak > bits ? peak : bits;
}

// The envelope after `frames` more frames; stops stepping at its fixed point.
float envelopeAfter(float env, float target, uint32_t frames) {
    for (uint32_t j = 0; j < frames; ++j) {
        const float next = nextEnvelope(env, target);
        if (next == env) break;
        env = next;
    }
    return env;
}

// Where the frame-by-frame part of a run stopped.
enum class Settled {
    Fixed,     // the envelope no longer changes: it writes throughout, or not at all
    NoWrites,  // still gliding down, but below the threshold: nothing more is written
};

// Steps the envelope one frame ahead; false when the rest of the run can take a settled loop.
TAVREL_INLINE bool glides(float env, float target, float& next, Settled& settled) {
    next = nextEnvelope(env, target);
    if (next == env) {
        settled = Settled::Fixed;
        return false;
    }
    if (target == 0.0f && !envelopeWrites(next)) {
        settled = Settled::NoWrites;
        return false;
    }
    return true;
}

// ---- Settled loops: one per combination of the run's constant choices ----
//
// With Split, a loop leaves the unclipped sums in the output and clips them afterwards in
// blocks (clipInPlace), which skips the knee where no sample reaches it. It needs two output
// buffers: with one buffer for both sides, the left sum would be overwritten before its clip.

// A run's peaks as locals, so that the loop keeps them in registers.
struct RunPeaks {
    int32_t inL, inR, outL, outR;
    explicit RunPeaks(const PeakBits& p) : inL(p.inL), inR(p.inR), outL(p.outL), outR(p.outR) {}
};

TAVREL_INLINE float gainedInput(const float* in, size_t j, float gain) { return finiteOrZero(in[j]) * gain; }

// One frame heard: the gained inputs' peaks taken and the sums written to the outputs. Without
// Split the sums are clipped here and their peaks taken; with Split, endRun clips them.
template <bool Split>
TAVREL_INLINE void hearFrame(const Run& r, size_t j, float l, float rr, float sumL, float sumR, RunPeaks& p) {
    const float outL = Split ? sumL : softClip(sumL);
    const float outR = Split ? sumR : softClip(sumR);
    r.outL[j] = outL;
    r.outR[j] = outR;
    p.inL = std::max(p.inL, magnitudeBits(l));
    p.inR = std::max(p.inR, magnitudeBits(rr));
    if (!Split) {
        p.outL = std::max(p.outL, magnitudeBits(outL));
        p.outR = std::max(p.outR, magnitudeBits(outR));
    }
}

template <bool Split>
TAVREL_INLINE void endRun(const Run& r, uint32_t from, RunPeaks& p, PeakBits& peaks) {
    if (Split) {
        clipInPlace(r.outL + from, r.frames - from, p.outL);
        clipInPlace(r.outR + from, r.frames - from, p.outR);
    }
    peaks = {p.inL, p.inR, p.outL, p.outR};
}

// Only the input is heard (stopped, a first take not writing, the tape full).
template <bool Monitor, bool Split>
TAVREL_INLINE void heardOnlyFrames(const Run& r, uint32_t from, float gL, float gR, PeakBits& peaks) {
    RunPeaks p(peaks);
    for (uint32_t j = from; j < r.frames; ++j) {
        const float l = gainedInput(r.inL, j, gL);
        const float rr = gainedInput(r.inR, j, gR);
        hearFrame<Split>(r, j, l, rr, Monitor ? l : 0.0f, Monitor ? rr : 0.0f, p);
    }
    endRun<Split>(r, from, p, peaks);
}

// A first take writing at a steady gain into a present chunk, from tape frame `tape`.
template <bool Monitor, bool Split>
TAVREL_INLINE void firstTakeFrames(const Run& r, uint32_t from, float* tape, float gL, float gR, float env,
                                   PeakBits& peaks) {
    RunPeaks p(peaks);
    for (uint32_t j = from; j < r.frames; ++j) {
        const float l = gainedInput(r.inL, j, gL);
        const float rr = gainedInput(r.inR, j, gR);
        float* f = tape + 2 * static_cast<ptrdiff_t>(j - from);
        f[0] = env * l;
        f[1] = env * rr;
        hearFrame<Split>(r, j, l, rr, Monitor ? l : 0.0f, Monitor ? rr : 0.0f, p);
    }
    endRun<Split>(r, from, p, peaks);
}

// Loop playback over a present chunk, overdubbing at a steady gain when Writes.
template <bool Monitor, bool Backwards, bool Writes, bool Split>
TAVREL_INLINE void loopFrames(const Run& r, uint32_t from, float gL, float gR, float env, PeakBits& peaks) {
    RunPeaks p(peaks);
    // Backwards, the frames are visited from the run's last to its first so that the tape is
    // walked upwards (the vectoriser cannot take interleaved pairs downwards). Each frame has
    // its own tape frame and buffer slots, so the order changes nothing but the speed.
    const size_t count = r.frames - from;
    const size_t last = r.frames - 1;
    float* const tape = Backwards ? r.tape - 2 * static_cast<ptrdiff_t>(last) : r.tape + 2 * size_t{from};
    for (size_t k = 0; k < count; ++k) {
        const size_t j = Backwards ? last - k : from + k;
        const float l = gainedInput(r.inL, j, gL);
        const float rr = gainedInput(r.inR, j, gR);
        float* f = tape + 2 * static_cast<ptrdiff_t>(k);
        const float oldL = f[0];
        const float oldR = f[1];
        if (Writes) {
            f[0] = oldL + env * l;
            f[1] = oldR + env * rr;
        }
        hearFrame<Split>(r, j, l, rr, oldL + (Monitor ? l : 0.0f), oldR + (Monitor ? rr : 0.0f), p);
    }
    endRun<Split>(r, from, p, peaks);
}

// One block of eight frames of loop playback: the gained inputs and the sums heard, the tape
// overdubbed when Writes. `j` is the block's lowest buffer slot; backwards, its frames are taken
// from the highest slot down, so that lane i always belongs to tape frame f + i.
struct Block8 {
    Floats8 l, rr, xL, xR;
    Ints8 magL, magR;  // the inputs' magnitudes before the gain, 0 where not finite
};

template <bool Monitor, bool Backwards, bool Writes>
TAVREL_INLINE Block8 loopBlock8(const float* inL, const float* inR, size_t j, float* f, float gL, float gR, float env) {
    const Floats8 zero = {};
    Block8 b;
    const Floats8 largest = Floats8{} + std::numeric_limits<float>::max();
    const Floats8 rawL = load8<Backwards>(inL + j), rawR = load8<Backwards>(inR + j);
    const Ints8 aL = magnitude8(rawL), aR = magnitude8(rawR);
    const Ints8 finiteL = reinterpret_cast<Floats8>(aL) <= largest;
    const Ints8 finiteR = reinterpret_cast<Floats8>(aR) <= largest;
    b.l = reinterpret_cast<Floats8>(reinterpret_cast<Ints8>(rawL) & finiteL) *
          gL;  // finiteOrZero, eight at a time, sharing |x|
    b.rr = reinterpret_cast<Floats8>(reinterpret_cast<Ints8>(rawR) & finiteR) * gR;
    b.magL = aL & finiteL;
    b.magR = aR & finiteR;
    Floats8 t0, t1;
    std::memcpy(&t0, f, sizeof t0);
    std::memcpy(&t1, f + 8, sizeof t1);
    // Evens and odds within each 128-bit half, then the halves' middle pairs swapped: two
    // shuffles with immediates, which leave the registers to the constants.
    const Floats8 evens = __builtin_shufflevector(t0, t1, 0, 2, 8, 10, 4, 6, 12, 14);
    const Floats8 odds = __builtin_shufflevector(t0, t1, 1, 3, 9, 11, 5, 7, 13, 15);
    const Floats8 oldL = __builtin_shufflevector(evens, evens, 0, 1, 4, 5, 2, 3, 6, 7);
    const Floats8 oldR = __builtin_shufflevector(odds, odds, 0, 1, 4, 5, 2, 3, 6, 7);
    if (Writes) {
        const Floats8 newL = oldL + env * b.l;
        const Floats8 newR = oldR + env * b.rr;
        const Floats8 w0 = __builtin_shufflevector(newL, newR, 0, 8, 1, 9, 2, 10, 3, 11);
        const Floats8 w1 = __builtin_shufflevector(newL, newR, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(f, &w0, sizeof w0);
        std::memcpy(f + 8, &w1, sizeof w1);
    }
    b.xL = oldL + (Monitor ? b.l : zero);
    b.xR = oldR + (Monitor ? b.rr : zero);
    return b;
}

// softClip of N vectors in place, as clipInPlace takes it: the knee's divisions are paid only
// when one of the N has a sample in it (one test for all N); NaN counts as in it and stays NaN.
// Returns whether the knee was taken: only then can the result hold a NaN.
template <int N>
TAVREL_INLINE bool clip8(Floats8 (&x)[N]) {
    constexpr float lower = 2.0f / 3.0f;
    constexpr float upper = 4.0f / 3.0f;
    const Floats8 one = Floats8{} + 1.0f;
    Floats8 a[N], s[N];
    Ints8 linear[N], flat[N];
    Ints8 settled = ~Ints8{};  // lanes that no vector has in the knee
    for (int i = 0; i < N; ++i) {
        a[i] = reinterpret_cast<Floats8>(magnitude8(x[i]));
        // ±1 with x's sign bit: unlike x < 0, -1 for -0 (linear, so unused) and for a NaN with
        // its sign set (whose curve is NaN from t, whatever the sign).
        s[i] = reinterpret_cast<Floats8>((reinterpret_cast<Ints8>(x[i]) & ~(Ints8{} + 0x7fffffff)) |
                                         reinterpret_cast<Ints8>(one));
        linear[i] = a[i] <= lower;
        flat[i] = a[i] >= upper;
        settled &= linear[i] | flat[i];
    }
    uint64_t lanes[4];
    std::memcpy(lanes, &settled, sizeof lanes);
    const bool knee = (lanes[0] & lanes[1] & lanes[2] & lanes[3]) != ~uint64_t{0};
    for (int i = 0; i < N; ++i) {
        Floats8 clipped = s[i];  // every lane not linear is flat
        if (knee) {
            const Floats8 t = (upper - a[i]) / lower;
            clipped = flat[i] ? s[i] : s[i] * (1.0f - t * t / 3.0f);
        }
        x[i] = linear[i] ? x[i] : clipped;
    }
    return knee;
}

// The lanes' running peaks of a run's blocks: the inputs' magnitudes before the gain (see
// foldBlockPeaks) and the clipped outputs'.
struct BlockPeaks {
    Ints8 inL = {}, inR = {}, outL = {}, outR = {};
};

// The blocks of eight frames of a run, read, summed, clipped and written once; returns how many
// frames they covered (the rest do not fill a block).
template <bool Monitor, bool Backwards, bool Writes>
TAVREL_INLINE size_t clippedBlocks(const Run& r, uint32_t from, float gL, float gR, float env, BlockPeaks& p) {
    // Locals, so that the buffer writes cannot be taken for changes to the run.
    const float* const inL = r.inL;
    const float* const inR = r.inR;
    float* const outL = r.outL;
    float* const outR = r.outR;
    const size_t count = r.frames - from;
    const size_t last = r.frames - 1;
    float* const tape = Backwards ? r.tape - 2 * static_cast<ptrdiff_t>(last) : r.tape + 2 * size_t{from};
    // Block k's lowest buffer slot: frames run from slot `from` up, or from slot `last` down.
    auto slot = [&](size_t k) { return Backwards ? last - k - 7 : from + k; };
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const size_t j = slot(k);
        const Block8 b = loopBlock8<Monitor, Backwards, Writes>(inL, inR, j, tape + 2 * k, gL, gR, env);
        p.inL = p.inL > b.magL ? p.inL : b.magL;
        p.inR = p.inR > b.magR ? p.inR : b.magR;
        Floats8 y[2] = {b.xL, b.xR};
        if (clip8(y)) {
            p.outL = peak8(p.outL, magnitude8(y[0]));
            p.outR = peak8(p.outR, magnitude8(y[1]));
        } else {
            const Ints8 mL = magnitude8(y[0]), mR = magnitude8(y[1]);
            p.outL = p.outL > mL ? p.outL : mL;
            p.outR = p.outR > mR ? p.outR : mR;
        }
        store8<Backwards>(outL + j, y[0]);
        store8<Backwards>(outR + j, y[1]);
    }
    return k;
}

// The lanes' peaks into the run's. The input's are kept before the gain: multiplying rounds
// monotonically, so the largest gained magnitude is the gain times the largest finite input
// magnitude, worked out once here (a NaN or infinite gain included).
TAVREL_INLINE void foldBlockPeaks(const BlockPeaks& p, float gL, float gR, PeakBits& peaks) {
    int32_t rawL = 0, rawR = 0;
    for (int i = 0; i < 8; ++i) {
        rawL = std::max(rawL, p.inL[i]);
        rawR = std::max(rawR, p.inR[i]);
        peaks.outL = std::max(peaks.outL, p.outL[i]);
        peaks.outR = std::max(peaks.outR, p.outR[i]);
    }
    peaks.inL = std::max(peaks.inL, magnitudeBits(std::bit_cast<float>(rawL) * gL));
    peaks.inR = std::max(peaks.inR, magnitudeBits(std::bit_cast<float>(rawR) * gR));
}

// Loop playback over a present chunk with two output buffers: loopFrames<…, Split> with the
// clip folded in, eight frames at a time (one knee test for both sides). The frames of a run
// that do not fill a block take the per-frame form: those after the blocks, which forwards lie
// above them and backwards below.
template <bool Monitor, bool Backwards, bool Writes>
TAVREL_INLINE void loopFramesClipped(const Run& r, uint32_t from, float gL, float gR, float env, PeakBits& peaks) {
    BlockPeaks p;
    const auto blocked = static_cast<uint32_t>(clippedBlocks<Monitor, Backwards, Writes>(r, from, gL, gR, env, p));
    if (blocked > 0) foldBlockPeaks(p, gL, gR, peaks);
    if (from + blocked == r.frames) return;
    if (Backwards) {
        Run below = r;  // the same tape frame at slot 0; the slots above the blocks left out
        below.frames = r.frames - blocked;
        loopFrames<Monitor, Backwards, Writes, false>(below, from, gL, gR, env, peaks);
    } else {
        loopFrames<Monitor, Backwards, Writes, false>(r, from + blocked, gL, gR, env, peaks);
    }
}

// Loop playback over a missing chunk: silence from the tape, writes dropped.
template <bool Monitor, bool Split>
TAVREL_INLINE void missingLoopFrames(const Run& r, uint32_t from, float gL, float gR, PeakBits& peaks) {
    RunPeaks p(peaks);
    for (uint32_t j = from; j < r.frames; ++j) {
        const float l = gainedInput(r.inL, j, gL);
        const float rr = gainedInput(r.inR, j, gR);
        hearFrame<Split>(r, j, l, rr, 0.0f + (Monitor ? l : 0.0f), 0.0f + (Monitor ? rr : 0.0f), p);
    }
    endRun<Split>(r, from, p, peaks);
}

// The rest of a run after its envelope settled, with Split chosen once per run: set when the
// run has two output buffers. (Plain templates, not lambdas: a lambda would not be built for
// AVX2 with its caller.)
template <bool Split>
TAVREL_INLINE void heardOnlyRest(const Pass& pass, const Run& r, uint32_t from, PeakBits& peaks) {
    if (pass.monitor) {
        heardOnlyFrames<true, Split>(r, from, pass.gainL, pass.gainR, peaks);
    } else {
        heardOnlyFrames<false, Split>(r, from, pass.gainL, pass.gainR, peaks);
    }
}

TAVREL_INLINE void heardOnly(const Pass& pass, const Run& r, uint32_t from, PeakBits& peaks) {
    if (r.outL != r.outR) {
        heardOnlyRest<true>(pass, r, from, peaks);
    } else {
        heardOnlyRest<false>(pass, r, from, peaks);
    }
}

template <bool Split>
TAVREL_INLINE void firstTakeRest(const Pass& pass, const Run& r, uint32_t from, float* tape, float env,
                                 PeakBits& peaks) {
    if (pass.monitor) {
        firstTakeFrames<true, Split>(r, from, tape, pass.gainL, pass.gainR, env, peaks);
    } else {
        firstTakeFrames<false, Split>(r, from, tape, pass.gainL, pass.gainR, env, peaks);
    }
}

template <bool Split>
TAVREL_INLINE void loopRest(const Pass& pass, const Run& r, uint32_t from, bool writes, float env, PeakBits& peaks) {
    const float gL = pass.gainL, gR = pass.gainR;
    if (!r.tape) {
        if (pass.monitor) {
            missingLoopFrames<true, Split>(r, from, gL, gR, peaks);
        } else {
            missingLoopFrames<false, Split>(r, from, gL, gR, peaks);
        }
        return;
    }
    if (Split) {
        switch ((pass.monitor ? 4 : 0) | (pass.backwards ? 2 : 0) | (writes ? 1 : 0)) {
            case 0: loopFramesClipped<false, false, false>(r, from, gL, gR, env, peaks); break;
            case 1: loopFramesClipped<false, false, true>(r, from, gL, gR, env, peaks); break;
            case 2: loopFramesClipped<false, true, false>(r, from, gL, gR, env, peaks); break;
            case 3: loopFramesClipped<false, true, true>(r, from, gL, gR, env, peaks); break;
            case 4: loopFramesClipped<true, false, false>(r, from, gL, gR, env, peaks); break;
            case 5: loopFramesClipped<true, false, true>(r, from, gL, gR, env, peaks); break;
            case 6: loopFramesClipped<true, true, false>(r, from, gL, gR, env, peaks); break;
            default: loopFramesClipped<true, true, true>(r, from, gL, gR, env, peaks); break;
        }
        return;
    }
    switch ((pass.monitor ? 4 : 0) | (pass.backwards ? 2 : 0) | (writes ? 1 : 0)) {
        case 0: loopFrames<false, false, false, Split>(r, from, gL, gR, env, peaks); break;
        case 1: loopFrames<false, false, true, Split>(r, from, gL, gR, env, peaks); break;
        case 2: loopFrames<false, true, false, Split>(r, from, gL, gR, env, peaks); break;
        case 3: loopFrames<false, true, true, Split>(r, from, gL, gR, env, peaks); break;
        case 4: loopFrames<true, false, false, Split>(r, from, gL, gR, env, peaks); break;
        case 5: loopFrames<true, false, true, Split>(r, from, gL, gR, env, peaks); break;
        case 6: loopFrames<true, true, false, Split>(r, from, gL, gR, env, peaks); break;
        default: loopFrames<true, true, true, Split>(r, from, gL, gR, env, peaks); break;
    }
}

// ---- Frame by frame, while the envelope glides ----

TAVREL_INLINE void heardFrame(const Pass& pass, const Run& r, uint32_t j, float l, float rr, PeakBits& peaks) {
    const float outL = softClip(pass.monitor ? l : 0.0f);
    const float outR = softClip(pass.monitor ? rr : 0.0f);
    r.outL[j] = outL;
    r.outR[j] = outR;
    peaks.inL = std::max(peaks.inL, magnitudeBits(l));
    peaks.inR = std::max(peaks.inR, magnitudeBits(rr));
    peaks.outL = std::max(peaks.outL, magnitudeBits(outL));
    peaks.outR = std::max(peaks.outR, magnitudeBits(outR));
}

}  // namespace

TAVREL_LOOPER_CLONES void heardOnlyRun(const Pass& pass, const Run& run, float& env) {
    // Nothing reaches the tape, so the envelope only has to be carried to the run's end.
    PeakBits peaks;
    heardOnly(pass, run, 0, peaks);
    env = envelopeAfter(env, pass.target ? 1.0f : 0.0f, run.frames);
    addPeaks(pass, peaks);
}

TAVREL_LOOPER_CLONES uint32_t firstTakeRun(const Pass& pass, const Run& run, float& env) {
    const float target = pass.target ? 1.0f : 0.0f;
    PeakBits peaks;
    uint32_t written = 0;
    uint32_t j = 0;
    float next;
    Settled settled = Settled::Fixed;
    for (; j < run.frames && glides(env, target, next, settled); ++j) {
        env = next;
        const float l = finiteOrZero(run.inL[j]) * pass.gainL;
        const float rr = finiteOrZero(run.inR[j]) * pass.gainR;
        if (envelopeWrites(env)) {
            if (run.tape) {
                run.tape[2 * written] = env * l;
                run.tape[2 * written + 1] = env * rr;
            }
            ++written;
        }
        heardFrame(pass, run, j, l, rr, peaks);
    }
    if (j < run.frames) {
        const uint32_t rest = run.frames - j;
        if (settled == Settled::Fixed && envelopeWrites(env)) {
            if (!run.tape) {
                heardOnly(pass, run, j, peaks);
            } else {
                float* tape = run.tape + 2 * written;
                if (run.outL != run.outR) {
                    firstTakeRest<true>(pass, run, j, tape, env, peaks);
                } else {
                    firstTakeRest<false>(pass, run, j, tape, env, peaks);
                }
            }
            written += rest;
        } else {
            heardOnly(pass, run, j, peaks);
            env = envelopeAfter(env, target, rest);
        }
    }
    addPeaks(pass, peaks);
    return written;
}

TAVREL_LOOPER_CLONES void loopRun(const Pass& pass, const Run& run, float& env) {
    const float target = pass.target ? 1.0f : 0.0f;
    const ptrdiff_t step = pass.backwards ? -2 : 2;
    PeakBits peaks;
    uint32_t j = 0;
    float next;
    Settled settled = Settled::Fixed;
    for (; j < run.frames && glides(env, target, next, settled); ++j) {
        env = next;
        const float l = finiteOrZero(run.inL[j]) * pass.gainL;
        const float rr = finiteOrZero(run.inR[j]) * pass.gainR;
        float oldL = 0.0f, oldR = 0.0f;
        if (float* f = run.tape ? run.tape + step * static_cast<ptrdiff_t>(j) : nullptr) {
            oldL = f[0];
            oldR = f[1];
            if (envelopeWrites(env)) {
                f[0] = oldL + env * l;
                f[1] = oldR + env * rr;
            }
        }
        const float outL = softClip(oldL + (pass.monitor ? l : 0.0f));
        const float outR = softClip(oldR + (pass.monitor ? rr : 0.0f));
        run.outL[j] = outL;
        run.outR[j] = outR;
        peaks.inL = std::max(peaks.inL, magnitudeBits(l));
        peaks.inR = std::max(peaks.inR, magnitudeBits(rr));
        peaks.outL = std::max(peaks.outL, magnitudeBits(outL));
        peaks.outR = std::max(peaks.outR, magnitudeBits(outR));
    }
    if (j < run.frames) {
        const bool writes = settled == Settled::Fixed && envelopeWrites(env);
        if (run.outL != run.outR) {
            loopRest<true>(pass, run, j, writes, env, peaks);
        } else {
            loopRest<false>(pass, run, j, writes, env, peaks);
        }
        if (settled == Settled::NoWrites) env = envelopeAfter(env, target, run.frames - j);
    }
    addPeaks(pass, peaks);
}

}  // namespace tavrel::looper::detail
