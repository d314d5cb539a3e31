/*
 * Packs a colour for ImGui, clamping each component to 0..1 and rounding, so 0.5 becomes 128.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>

namespace tavrel::ui {

std::uint32_t Color::packed() const {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return (byte(a) << 24) | (byte(b) << 16) | (byte(g) << 8) | byte(r);
}

}  // namespace tavrel::ui
