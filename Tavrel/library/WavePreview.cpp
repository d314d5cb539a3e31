/*
 * Turns peaks into rectangles and fills them through ImGui. bars() folds surplus bins into
 * columns, finds the peak of what is left and scales by it; draw() shifts the result to the
 * target's origin. Nothing is cached, so the memory behind the span must still be alive at each
 * draw.
 */
#include "Tavrel/library/WavePreview.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {

// Keeps the divisor above zero and quiet takes small: a loudest bin of 0.01 gives ratio 0.2, not
// 1.
constexpr float kMinimumPeak = 0.05f;
constexpr float kHalfSpan = 0.46f;  // the loudest bar spans 92 % of the height

// The loudest bin of each column, for more bins than columns. Bins that are not finite count as
// silence.
std::vector<float> loudestPerColumn(std::span<const float> bins, std::size_t columns) {
    std::vector<float> loudest(columns, 0.0f);
    const std::size_t n = bins.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float v = bins[i];
        // Multiplying first spreads bins evenly: 5 bins over 2 columns go to 0, 0, 0, 1, 1. As i <
        // n, the index stays below columns.
        float& column = loudest[i * columns / n];
        if (std::isfinite(v) && v > column) column = v;
    }
    return loudest;
}

}  // namespace

std::vector<BarRect> WavePreview::bars(float width, float height) const {
    std::span<const float> bins = this->bins;
    std::vector<BarRect> rects;
    // Written as !(x > 0) so that NaN is turned away too.
    if (bins.empty() || !(width > 0) || !(height > 0)) return rects;
    const std::size_t columns = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(width)));
    std::vector<float> perColumn;
    if (bins.size() > columns) {
        perColumn = loudestPerColumn(bins, columns);
        // The span now points into perColumn, which therefore has to outlive this block.
        bins = perColumn;
    }

    float peak = kMinimumPeak;
    for (float v : bins)
        if (std::isfinite(v)) peak = std::max(peak, v);
    const std::size_t n = bins.size();
    const float step = width / static_cast<float>(n);
    const float mid = height * 0.5f;
    const float barWidth = std::max(step - 0.5f, 0.7f);
    rects.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(i) * step;
        const float ratio = std::isfinite(bins[i]) ? bins[i] / peak : 0.0f;
        const float h = height * ratio * kHalfSpan;
        // h is half the bar's height, so below 0.5 the bar would be thinner than one point.
        if (h >= 0.5f)
            rects.push_back({x, mid - h, barWidth, 2 * h});
        else
            rects.push_back({x, mid - 0.5f, barWidth, 1.0f});
    }
    return rects;
}

void WavePreview::draw(ImDrawList* list, const ui::Rect& r) const {
    const ImU32 c = color.packed();
    for (const BarRect& b : bars(r.w, r.h))
        list->AddRectFilled(ImVec2(r.x + b.x, r.y + b.y), ImVec2(r.x + b.x + b.w, r.y + b.y + b.h), c);
}

}  // namespace tavrel
