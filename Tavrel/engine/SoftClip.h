#pragma once
#include <cmath>

namespace tavrel {

// Linear up to 2/3, a parabola that reaches ±1 with zero slope at 4/3, flat beyond.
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

}  // namespace tavrel
