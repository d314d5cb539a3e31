#include "Tavrel/video/ScrubHeat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavrel {

void ScrubHeat::update(int binCount, bool active, bool notScrubbing, Instant now, double progress) {
    // 1. Size the arrays to the bins drawn.
    const int n = std::max(binCount, 1);
    if (heat.size() != static_cast<std::size_t>(n)) {
        heat.assign(n, 0.0f);
        drag.assign(n, 0.0f);
        phase.resize(n);
        for (int i = 0; i < n; ++i) phase[i] = static_cast<float>(i * 0.7);
        lastBin.reset();
    }

    // 2. The interval, clamped to 0…1 s; backwards or not a number counts as 0.
    double dt = lastTick ? (now - *lastTick).count() : 1.0;
    dt = dt >= 0 ? std::min(dt, 1.0) : 0.0;

    // 3.–5. Fade, shimmer and ease the drag.
    const auto decay = static_cast<float>(std::exp(-dt / tau));
    if (decay < 1.0f)
        for (float& h : heat) h *= decay;
    const auto frames = static_cast<float>(dt * 30.0);
    const auto dragFactor = static_cast<float>(std::pow(0.96, static_cast<double>(frames)));
    for (int i = 0; i < n; ++i) {
        phase[i] += frames * 0.3f;
        drag[i] *= dragFactor;
    }
    time += dt;
    lastTick = now;

    // 6. Nothing to mark.
    if (!active || !std::isfinite(progress)) {
        lastBin.reset();
        return;
    }

    // 7. The bin under the position. Clamped in double first: a huge progress would overflow
    // the integer conversion.
    const double along = std::clamp(progress, 0.0, 1.0) * n;
    const int bin = std::clamp(static_cast<int>(along), 0, n - 1);

    // 8. Direction, the shorter way round the loop.
    const int half = n / 2;
    float dir = 0;
    const int raw = lastBin && *lastBin != bin ? bin - *lastBin : 0;
    if (raw != 0) {
        int d = raw;
        if (std::abs(d) > half) d = d > 0 ? d - n : d + n;
        const auto mag = static_cast<float>(std::abs(d));
        dir = (d > 0 ? 1.0f : -1.0f) * (0.5f + 0.5f * std::min(mag / 2.0f, 1.5f));
    }

    // 9. Sweep every bin passed since the last mark.
    if (raw != 0 && notScrubbing) {
        auto sweep = [&](int from, int to) {
            for (int i = from; i <= to; ++i) {
                heat[i] = std::max(heat[i], 1.0f);
                drag[i] += (dir - drag[i]) * 0.25f;
            }
        };
        const int last = *lastBin;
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
