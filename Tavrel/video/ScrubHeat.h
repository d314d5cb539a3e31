#pragma once
// Per-bin heat, phase and drag over a drawn waveform: where the play or scrub position passed,
// how recently, and which way it went. Updated by the main face at 30 Hz and by the wave video
// per frame; read by the waveform painter. No SDL or ImGui: the export links it headless.
//
// Not synchronised: one thread at a time (the main face's on the main thread, an export's on
// its own task).
#include <chrono>
#include <optional>
#include <vector>

namespace tavrel {

class ScrubHeat {
public:
    // Seconds on any clock that does not jump; the wave video counts frames from its own zero.
    using Instant = std::chrono::time_point<std::chrono::steady_clock, std::chrono::duration<double>>;

    static constexpr double kTau = 0.35;  // seconds for the heat to fall to 1/e

    std::vector<float> heat;          // 0…1 per bin
    std::vector<float> phase;         // radians per bin, never wrapped
    std::vector<float> drag;          // signed, |drag| ≤ 1.25: positive after forward travel
    double time = 0;                  // sum of the clamped intervals between updates
    std::optional<Instant> lastTick;  // none before the first update: that one counts 1 s
    std::optional<int> lastBin;
    const double tau = kTau;

    // binCount: bins drawn (below 1 counts as 1); active: mark the position at all;
    // notScrubbing: also mark every bin passed since the last mark; progress: 0…1 along the
    // loop (outside that marks the nearest end; not finite marks nothing).
    void update(int binCount, bool active, bool notScrubbing, Instant now, double progress);
    // Clears heat, drag and the last mark; phase and time go on.
    void reset();

    // Internal steps of update, open for tests.
    void mark(int bin, bool spread);
    void nudge(int bin, float direction);
};

}  // namespace tavrel
