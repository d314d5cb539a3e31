#pragma once
// Colours of the UI: sRGB components and an opacity, as the kit's palette states them.
#include <cstdint>

namespace tavrel::ui {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    static constexpr Color rgb(float r, float g, float b) { return {r, g, b, 1}; }
    static constexpr Color white(float level) { return {level, level, level, 1}; }

    // The same colour at a reduced opacity (multiplies, as the declarative framework does).
    constexpr Color opacity(float o) const { return {r, g, b, a * o}; }

    // Packed for ImGui's draw lists (IM_COL32 layout: A B G R from high to low byte).
    std::uint32_t packed() const;

    friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kClear{0, 0, 0, 0};

}  // namespace tavrel::ui
