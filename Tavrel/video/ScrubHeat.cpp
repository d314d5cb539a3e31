#include "Tavrel/video/ScrubHeat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavrel {

namespace {

// Step 1: the arrays sized to the bins drawn; a new size starts cold, phases staggered.
void sizeToBins(ScrubHeat& s, int n) {
    if (s.heat.size() == static_cast<std::size_t>(n)) return;
    s.heat.assign(n, 0.0f);
    s.drag.assign(n, 0.0f);
    s.phase.resize(n);
    for (int i = 0; i < n; ++i) s.phase[i] = static_cast<float>(i * 0.7);
    s.lastBin.reset();
}

// Steps 2.–5.: the time since the last update fades the heat, turns the shimmer and eases the drag.
void ageHeat(ScrubHeat& s, ScrubHeat::Instant now) {
    // The interval, clamped to 0…1 s; backwards or not a number counts as 0.
    double dt = s.lastTick ? (now - *s.lastTick).count() : 1.0;
    dt = dt >= 0 ? std::min(dt, 1.0) : 0.0;
    const auto decay = static_cast<float>(std::exp(-dt / s.tau));
    if (decay < 1.0f)
        for (float& h : s.heat) h *= decay;
    const auto frames = static_cast<float>(dt * 30.0);
    const auto dragFactor = static_cast<float>(std::pow(0.96, static_cast<double>(frames)));
    for (std::size_t i = 0; i < s.heat.size(); ++i) {
        s.phase[i] += frames * 0.3f;
        s.drag[i] *= dragFactor;
    }
    s.time += dt;
    s.lastTick = now;
}

// Step 8: the travel `raw` bins (non-zero) as a signed direction, the shorter way round the loop.
float travelDirection(int raw, int n) {
    const int half = n / 2;
    int d = raw;
    if (std::abs(d) > half) d = d > 0 ? d - n : d + n;
    const auto mag = static_cast<float>(std::abs(d));
    return (d > 0 ? 1.0f : -1.0f) * (0.5f + 0.5f * std::min(mag / 2.0f, 1.5f));
}

// Step 9: heats every bin from `last` to `bin` the shorter way round and eases its drag to `dir`.
void sweepPassed(ScrubHeat& s, int last, int bin, float dir) {
    const int n = static_cast<int>(s.heat.size()), half = n / 2, raw = bin - last;
    auto sweep = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            s.heat[i] = std::max(s.heat[i], 1.0f);
            s.drag[i] += (dir - s.drag[i]) * 0.25f;
        }
    };
    if (raw > 0 && raw <= half) {
        sweep(last, bin);
    } else if (raw > half) {  // backwards across the loop's start
        sweep(0, last);
        sweep(bin, n - 1);
    } else if (raw >= -half) {
        sweep(bin, last);
    } else {  // forwards across the loop's end
        sweep(last, n - 1);
        sweep(0, bin);
    }
}

}  // namespace

void ScrubHeat::update(int binCount, bool active, bool notScrubbing, Instant now, double progress) {
    const int n = std::max(binCount, 1);
    sizeToBins(*this, n);
    ageHeat(*this, now);

    // 6. Nothing to mark.
    if (!active || !std::isfinite(progress)) {
        lastBin.reset();
        return;
    }

    // 7. The bin under the position. Clamped in double first: a huge progress would overflow
    // the integer conversion.
    const double along = std::clamp(progress, 0.0, 1.0) * n;
    const int bin = std::clamp(static_cast<int>(along), 0, n - 1);

    // 8.–9. Direction, and every bin passed since the last mark.
    const int raw = lastBin && *lastBin != bin ? bin - *lastBin : 0;
    const float dir = raw != 0 ? travelDirection(raw, n) : 0.0f;
    if (raw != 0 && notScrubbing) sweepPassed(*this, *lastBin, bin, dir);

    // 10.–12.
    mark(bin, true);
    nudge(bin, dir);
    lastBin = bin;
}

void ScrubHeat::mark(int bin, bool spread) {
    const int n = static_cast<int>(heat.size());
    if (bin < 0 || bin >= n) return;
    heat[bin] = std::max(heat[bin], 1.0f);
    if (!spread) return;
    for (int k = 1; k <= 4; ++k) {
        const float v = 1.0f + static_cast<float>(k) * -0.2f;
        if (bin - k >= 0) heat[bin - k] = std::max(heat[bin - k], v);
        if (bin + k < n) heat[bin + k] = std::max(heat[bin + k], v);
    }
}

void ScrubHeat::nudge(int bin, float direction) {
    if (bin < 0 || bin >= static_cast<int>(drag.size())) return;
    drag[bin] += (direction - drag[bin]) * 0.25f;
}

void ScrubHeat::reset() {
    std::fill(heat.begin(), heat.end(), 0.0f);
    std::fill(drag.begin(), drag.end(), 0.0f);
    lastBin.reset();
}

}  // namespace tavrel
