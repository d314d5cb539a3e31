/*
 * Decides what one burn view shows: each request is counted, then either ends without a picture or
 * yields one with the texture window that fills the view. The counters are held by reference, so
 * several models can add to the same totals. A dismantled model stays so, and counts nothing more.
 */
#include "Tavrel/video/BurnView.h"

#include <algorithm>

namespace tavrel::video {

std::optional<CoverRect> coverRect(double w, double h, double W, double H) {
    // Written as a negated test so that a NaN size is refused too.
    if (!(w > 0 && h > 0 && W > 0 && H > 0)) return std::nullopt;
    CoverRect cover;
    // A 400 × 200 picture in a 100 × 100 view: the scale is max(0.25, 0.5) = 0.5, visibleU is 100
    // / 200 = 0.5, so u runs from 0.25 to 0.75 and v from 0 to 1.
    cover.scale = std::max(W / w, H / h);
    // The visible share of the scaled picture, centred on it.
    const double visibleU = W / (w * cover.scale), visibleV = H / (h * cover.scale);
    cover.u0 = (1 - visibleU) / 2, cover.u1 = cover.u0 + visibleU;
    cover.v0 = (1 - visibleV) / 2, cover.v1 = cover.v0 + visibleV;
    return cover;
}

std::string BurnStats::line() const {
    return "draws " + std::to_string(draws) + " painted " + std::to_string(painted) + " blank " +
           std::to_string(blank) + " nodrawable " + std::to_string(nodrawable);
}

void BurnViewModel::setProvider(PictureProvider provider) {
    if (!dismantled_) provider_ = std::move(provider);
}

void BurnViewModel::dismantle() {
    dismantled_ = true;
    provider_ = nullptr;
}

std::optional<BurnViewModel::Frame> BurnViewModel::frame(double W, double H, bool canDraw) {
    if (dismantled_) return std::nullopt;
    ++stats_.draws;
    if (!canDraw) {
        ++stats_.nodrawable;
        return std::nullopt;
    }
    image::ImageRef picture = provider_ ? provider_() : nullptr;
    if (!picture) {
        ++stats_.blank;
        return std::nullopt;
    }
    const auto cover = coverRect(picture->width(), picture->height(), W, H);
    if (!cover) return std::nullopt;  // nothing to cover: neither painted nor blank
    ++stats_.painted;
    return Frame{std::move(picture), *cover};
}

}  // namespace tavrel::video
