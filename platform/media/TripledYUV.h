#pragma once
// A BGRA picture's I420 at three times its size, converted at the small size and tripled plane
// by plane: the same pixels, within rounding, as tripling the BGRA bilinearly about pixel centres
// (edges repeated) and converting that, for a fraction of the work. Part of the movie module.
#include <cstdint>
#include <vector>

namespace tavrel::media {

class TripledYUV {
public:
    // A premultiplied BGRA picture at the big size, of which only `width` × `height` pixels at
    // (left, top) are painted, laid over every frame from now on as sourceOver would lay it.
    // Nothing painted (a zero size): no overlay.
    void setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height);

    // Writes the I420 planes (Y, U, V; 3·width × 3·height) of `bgra`, width × height, both even.
    // False when libyuv refuses the picture.
    bool convert(const std::uint8_t* bgra, int width, int height, int stride, std::uint8_t* const planes[3],
                 const int strides[3]);

private:
    // The luma's overlay: out = (bg · inverse + added + 127) / 255 over its box.
    struct Overlay {
        int left = 0, top = 0, width = 0, height = 0;
        std::vector<std::uint8_t> inverse;  // 255 − alpha
        std::vector<std::int32_t> added;    // the colour's share, times 255
    };
    void overlayLuma(std::uint8_t* plane, int stride) const;
    // Chroma under the overlay is worked out from the four tripled pixels of each sample, each
    // blended on its own: the mean of the blends, not a blend of the means, where the picture
    // and the overlay both change within a sample.
    void overlayChroma(const std::vector<std::uint8_t>& small, int width, int height, const Overlay& overlay,
                       std::uint8_t* plane, int stride);

    std::vector<std::uint8_t> small_[3];  // the picture's I444 planes
    std::vector<std::uint16_t> rows_;     // widened rows
    Overlay overlay_[3];                  // Y, U, V; the chroma ones on whole 2 × 2 blocks
    // overlayChroma's: per box column its two samples and their weights; two tripled rows.
    struct Taps {
        int index[2], weight[2];
    };
    std::vector<Taps> columns_;
    std::vector<std::int32_t> tripled_;
};

}  // namespace tavrel::media
