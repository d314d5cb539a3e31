#pragma once
// [SECTION] Record envelope and soft clip
// [SECTION] First take: close, discard, tape full
// [SECTION] One pass: record, overdub, play
//
// The looper's per-frame work, shared by the app's render pass and the plug-in's kernel. Each
// keeps its own control surface (switches, requests, meters, laps) and hands the core one pass
// at a time: the snapshot of its switches, its input and output buffers, the tape and the
// playhead.
//
// A pass is walked in runs of frames that lie in one tape chunk and before the seam, so the
// chunk table is read once per run; the choices that hold for the whole pass (playing,
// monitor, direction, a chunk present, writing once the envelope has settled) are made once per
// run, not per frame. Every sample, tape frame and playhead comes out exactly as the plain
// per-frame step would leave it (tests/Tavrel/engine/LooperCoreTest.cpp runs both).
//
// Render thread only: no allocation, locks or I/O anywhere in this file or LooperCore.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Tavrel/engine/render/LoopBuffer.h"

namespace tavrel::looper {

// ---- [SECTION] Record envelope and soft clip ----

// One-pole glide of the recording gain towards 0 or 1 per frame (about 666 frames, 13.9 ms at
// 48 kHz); a frame writes the tape while the gain is above the threshold.
constexpr float kEnvelopeCoefficient = 0.0015f;
constexpr float kWritingThreshold = 0.0005f;
// The release glide is snapped to zero here instead of settling on a denormal.
constexpr float kEnvelopeFloor = 1e-20f;

// One frame of the envelope towards `target` (0 or 1).
inline float nextEnvelope(float env, float target) {
    env += (target - env) * kEnvelopeCoefficient;
    return env < kEnvelopeFloor ? 0.0f : env;
}

inline bool envelopeWrites(float env) { return env > kWritingThreshold; }

// Linear up to 2/3, a parabola that reaches ±1 with zero slope at 4/3, flat beyond. Written
// with selects rather than branches so a loop of it vectorises; NaN stays NaN.
inline float softClip(float x) {
    constexpr float lower = 2.0f / 3.0f;
    constexpr float upper = 4.0f / 3.0f;
    const float a = std::fabs(x);
    const float s = x < 0.0f ? -1.0f : 1.0f;
    const float t = (upper - a) / lower;
    const float knee = s * (1.0f - t * t / 3.0f);
    const float clipped = a >= upper ? s : knee;
    return a <= lower ? x : clipped;
}

// Non-finite input is silence. (The same test as std::isfinite, in a form that vectorises.)
inline float finiteOrZero(float x) { return std::fabs(x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

// ---- [SECTION] One pass ----

// Largest |sample| of a pass, per side, before and after the loop (the engine's meters).
struct PassPeaks {
    float inL = 0, inR = 0, outL = 0, outR = 0;
};

// What holds for a whole pass.
struct Pass {
    const float* inL = nullptr;  // input, read frame by frame (non-finite reads as 0)
    const float* inR = nullptr;
    float gainL = 1.0f;  // applied to the input before it is heard or recorded
    float gainR = 1.0f;
    // Output; may be the input buffers themselves (each frame reads before it writes). With
    // outL == outR the right value is written last and stays.
    float* outL = nullptr;
    float* outR = nullptr;
    uint32_t frames = 0;
    bool playing = true;
    bool monitor = true;
    bool backwards = false;
    bool target = false;         // recording target: the envelope glides to 1 when set, else to 0
    int64_t loopFrames = 0;      // 0: no loop yet (a first take, when recording)
    PassPeaks* peaks = nullptr;  // null: not measured
};

namespace detail {

// A stretch of frames with the same tape chunk and no seam inside.
struct Run {
    const float* inL;
    const float* inR;
    float* outL;
    float* outR;
    uint32_t frames;
    float* tape;  // the tape frame under the playhead at the run's start, or null (missing chunk)
};

// Each takes the envelope in and leaves it as the run's last frame left it.
// Stopped, or a first take with the tape full: only the monitored input is heard.
void heardOnlyRun(const Pass& pass, const Run& run, float& env);
// A first take: returns how many tape frames it wrote (the playhead's advance).
uint32_t firstTakeRun(const Pass& pass, const Run& run, float& env);
// Loop playback and overdub; the tape runs backwards from run.tape when pass.backwards.
void loopRun(const Pass& pass, const Run& run, float& env);

// The tape frame at `p`, or null where its chunk is missing, and the first frame of that chunk
// and of the next (a frame below 0 or past the table has no chunk).
inline float* chunkAt(const LoopBuffer& tape, int64_t p, int64_t& start, int64_t& end) {
    if (p < 0) {
        start = std::numeric_limits<int64_t>::min();
        end = 0;
        return nullptr;
    }
    const int64_t chunkFrames = tape.chunkFrames;
    // A 32-bit division where both fit (every tape in practice): several times quicker.
    const int64_t c = p <= UINT32_MAX && chunkFrames <= UINT32_MAX
                          ? static_cast<uint32_t>(p) / static_cast<uint32_t>(chunkFrames)
                          : p / chunkFrames;
    start = c * chunkFrames;
    end = start + chunkFrames;
    float* chunk = tape.chunk(c);
    return chunk ? chunk + 2 * (p - start) : nullptr;
}

}  // namespace detail

// The looper's render-thread state and the steps that act on it.
struct Core {
    float recEnv = 0.0f;        // recording envelope, 0 to 1
    bool prevFirstRec = false;  // the previous pass recorded a first take

    // A clear: the envelope restarts from rest.
    void clear() {
        recEnv = 0.0f;
        prevFirstRec = false;
    }

    // The recording target went off during a first take: a take longer than `shortestDiscarded`
    // frames becomes the loop, a shorter one is discarded; either way the playhead returns to 0.
    void closeReleasedFirstTake(bool target, int64_t& loopFrames, int64_t& pos, int64_t shortestDiscarded) {
        if (loopFrames == 0 && prevFirstRec && !target) {
            if (pos > shortestDiscarded) {
                loopFrames = pos;
            } else {
                recEnv = 0.0f;  // a discarded take leaves no fade-out tail to start a take of its own
            }
            pos = 0;
        }
        prevFirstRec = loopFrames == 0 && target;
    }

    // A first take that filled the tape becomes a loop of the whole tape.
    void closeFullTape(int64_t& loopFrames, int64_t& pos, int64_t capacity) {
        if (loopFrames != 0 || pos < capacity) return;
        loopFrames = capacity;
        pos = 0;
        prevFirstRec = false;
    }

    // One pass over `tape` from `pos`, which it advances. `onSeam()` runs each time the loop
    // wraps, before the frame after the seam.
    template <typename OnSeam>
    void render(const Pass& pass, const LoopBuffer& tape, int64_t& pos, OnSeam&& onSeam);

private:
    // The steps of a pass. Each takes `run`, the rest of the pass, and renders its first
    // stretch: as far as the tape chunk under `pos`, the tape and the loop reach. Each advances
    // `pos` and returns the frames it rendered.
    uint32_t firstTakeStep(const Pass& pass, const LoopBuffer& tape, detail::Run run, int64_t& pos);
    template <typename OnSeam>
    uint32_t forwardStep(const Pass& pass, const LoopBuffer& tape, detail::Run run, int64_t& pos, int64_t loopLen,
                         OnSeam& onSeam);
    template <typename OnSeam>
    uint32_t backwardStep(const Pass& pass, const LoopBuffer& tape, detail::Run run, int64_t& pos, int64_t loopLen,
                          OnSeam& onSeam);
};

template <typename OnSeam>
inline void Core::render(const Pass& pass, const LoopBuffer& tape, int64_t& pos, OnSeam&& onSeam) {
    const int64_t loopLen = std::max<int64_t>(pass.loopFrames, 1);
    if (pass.loopFrames >= 1 && pos >= loopLen) pos = 0;
    for (uint32_t done = 0; done < pass.frames;) {
        const detail::Run rest{pass.inL + done,  pass.inR + done,    pass.outL + done,
                               pass.outR + done, pass.frames - done, nullptr};
        if (!pass.playing || (pass.loopFrames == 0 && pos >= tape.capacity())) {
            detail::heardOnlyRun(pass, rest, recEnv);
            done = pass.frames;
        } else if (pass.loopFrames == 0) {
            done += firstTakeStep(pass, tape, rest, pos);
        } else if (!pass.backwards) {
            done += forwardStep(pass, tape, rest, pos, loopLen, onSeam);
        } else {
            done += backwardStep(pass, tape, rest, pos, loopLen, onSeam);
        }
    }
}

// A first take, up to the chunk's end or the tape's; the playhead moves by the frames written.
inline uint32_t Core::firstTakeStep(const Pass& pass, const LoopBuffer& tape, detail::Run run, int64_t& pos) {
    int64_t start, end;
    run.tape = detail::chunkAt(tape, pos, start, end);
    run.frames = static_cast<uint32_t>(std::min<int64_t>({run.frames, end - pos, tape.capacity() - pos}));
    pos += detail::firstTakeRun(pass, run, recEnv);
    return run.frames;
}

// Forwards, up to the chunk's end or the seam, after which the playhead returns to 0.
template <typename OnSeam>
inline uint32_t Core::forwardStep(const Pass& pass, const LoopBuffer& tape, detail::Run run, int64_t& pos,
                                  int64_t loopLen, OnSeam& onSeam) {
    int64_t start, end;
    run.tape = detail::chunkAt(tape, pos, start, end);
    run.frames = static_cast<uint32_t>(std::min<int64_t>({run.frames, end - pos, loopLen - pos}));
    detail::loopRun(pass, run, recEnv);
    pos += run.frames;
    if (pos >= loopLen) {
        pos = 0;
        onSeam();
    }
    return run.frames;
}

// Backwards, down to the chunk's start or frame 0, after which the playhead wraps to the loop's
// last frame.
template <typename OnSeam>
inline uint32_t Core::backwardStep(const Pass& pass, const LoopBuffer& tape, detail::Run run, int64_t& pos,
                                   int64_t loopLen, OnSeam& onSeam) {
    int64_t start, end;
    run.tape = detail::chunkAt(tape, pos, start, end);
    const int64_t lowest = std::max<int64_t>(start, 0);
    run.frames = static_cast<uint32_t>(std::min<int64_t>(run.frames, std::max<int64_t>(pos - lowest + 1, 1)));
    detail::loopRun(pass, run, recEnv);
    pos -= run.frames;
    if (pos < 0) {
        pos = loopLen - 1;
        onSeam();
    }
    return run.frames;
}

}  // namespace tavrel::looper
