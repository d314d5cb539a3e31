#pragma once
// Drawing helpers the guide's screens share (not part of the guide's interface).
#include <imgui.h>

#include <algorithm>

namespace tavrel::guide {

// Multiplies the alpha of every vertex added to `dl` since index `first` by `alpha`: fades what
// was drawn, whatever colours it was drawn with.
inline void fadeVertices(ImDrawList* dl, int first, double alpha) {
    const float a = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    if (a >= 1.0f) return;
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImU32& col = dl->VtxBuffer[i].col;
        const auto oldA = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF);
        const auto newA = static_cast<ImU32>(oldA * a + 0.5f);
        col = (col & ~IM_COL32_A_MASK) | (newA << IM_COL32_A_SHIFT);
    }
}

}  // namespace tavrel::guide
