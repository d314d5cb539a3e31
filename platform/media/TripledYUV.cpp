// Tripling commutes with the colour conversion (both are linear), so the picture is converted at
// its own size to I444 and each plane is scaled:
//   Y: output pixel 3k + r samples the source at k + (r − 1)/3: (p[k−1] + 2p[k]) / 3, p[k],
//      (2p[k] + p[k+1]) / 3, across and down, as the BGRA tripling does.
//   U, V: I420 chroma is the mean of a 2 × 2 block of the tripled picture, so chroma sample
//      3m + q is (p[2m−1] + 5p[2m]) / 6, (3p[2m] + 3p[2m+1]) / 6, (5p[2m+1] + p[2m+2]) / 6
//      across and down, over 36 in all.
// Each source row is widened once into 16-bit sums; each output row is a weighted sum of two
// widened rows, eight samples at a time.
#include "platform/media/TripledYUV.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel::media {

namespace {

const std::uint8_t* rowOf(const std::vector<std::uint8_t>& plane, int width, int height, int y) {
    return plane.data() + static_cast<std::ptrdiff_t>(std::clamp(y, 0, height - 1)) * width;
}

// Luma row widened: three sums per source sample, each three times its value. The edge samples
// are done apart so the loop between them has no clamps.
void widenLuma(const std::uint8_t* p, int w, std::uint16_t* out) {
    auto three = [&](int i, int left, int right) {
        const int mid = p[i];
        out[3 * i] = static_cast<std::uint16_t>(left + 2 * mid);
        out[3 * i + 1] = static_cast<std::uint16_t>(3 * mid);
        out[3 * i + 2] = static_cast<std::uint16_t>(2 * mid + right);
    };
    three(0, p[0], p[1]);
    for (int i = 1; i < w - 1; ++i) three(i, p[i - 1], p[i + 1]);
    three(w - 1, p[w - 2], p[w - 1]);
}

// Chroma row widened: three sums per pair of source samples, each six times its value.
void widenChroma(const std::uint8_t* p, int w, std::uint16_t* out) {
    auto three = [&](int m, int a, int d) {
        const int b = p[2 * m], c = p[2 * m + 1];
        out[3 * m] = static_cast<std::uint16_t>(a + 5 * b);
        out[3 * m + 1] = static_cast<std::uint16_t>(3 * (b + c));
        out[3 * m + 2] = static_cast<std::uint16_t>(5 * c + d);
    };
    const int pairs = w / 2;
    three(0, p[0], p[std::min(2, w - 1)]);
    for (int m = 1; m < pairs - 1; ++m) three(m, p[2 * m - 1], p[2 * m + 2]);
    if (pairs > 1) three(pairs - 1, p[w - 3], p[w - 1]);
}

// One output row: (wa·a + wb·b) / divisor rounded, for the luma's 9 (wa + wb = 3) and the
// chroma's 36 (wa + wb = 6).
template <int divisor>
void blendRows(const std::uint16_t* a, const std::uint16_t* b, int wa, int wb, std::uint8_t* out, int n) {
    static_assert(divisor == 9 || divisor == 36);
    constexpr int shift = divisor == 36 ? 2 : 0;
    int i = 0;
#if defined(__SSE2__)
    // x / 9 as the high half of x · 7282 is exact for every x up to 2299; x / 36 is x / 4 / 9.
    const __m128i ka = _mm_set1_epi16(static_cast<short>(wa)), kb = _mm_set1_epi16(static_cast<short>(wb));
    const __m128i half = _mm_set1_epi16(divisor / 2), ninth = _mm_set1_epi16(7282);
    for (; i + 16 <= n; i += 16) {
        auto eight = [&](int at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, ka), _mm_mullo_epi16(y, kb)), half);
            return _mm_mulhi_epu16(_mm_srli_epi16(sum, shift), ninth);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight(i), eight(i + 8)));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((wa * a[i] + wb * b[i] + divisor / 2) / divisor);
}

void tripleLuma(const std::vector<std::uint8_t>& src, int w, int h, std::uint16_t* rows, std::uint8_t* dst,
                int stride) {
    const int n = 3 * w;
    std::uint16_t* above = rows;
    std::uint16_t* here = above + n;
    std::uint16_t* below = here + n;
    widenLuma(rowOf(src, w, h, -1), w, above);
    widenLuma(rowOf(src, w, h, 0), w, here);
    for (int j = 0; j < h; ++j) {
        widenLuma(rowOf(src, w, h, j + 1), w, below);
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(3 * j) * stride;
        blendRows<9>(above, here, 1, 2, out, n);
        blendRows<9>(here, here, 3, 0, out + stride, n);
        blendRows<9>(here, below, 2, 1, out + 2 * static_cast<std::ptrdiff_t>(stride), n);
        std::swap(above, here);
        std::swap(here, below);
    }
}

void tripleChroma(const std::vector<std::uint8_t>& src, int w, int h, std::uint16_t* rows, std::uint8_t* dst,
                  int stride) {
    const int n = 3 * w / 2;
    // Source rows 2m − 1, 2m, 2m + 1 and 2m + 2 for output rows 3m, 3m + 1 and 3m + 2.
    std::uint16_t* r[4] = {rows, rows + n, rows + 2 * n, rows + 3 * n};
    widenChroma(rowOf(src, w, h, -1), w, r[0]);
    widenChroma(rowOf(src, w, h, 0), w, r[1]);
    for (int m = 0; m < h / 2; ++m) {
        widenChroma(rowOf(src, w, h, 2 * m + 1), w, r[2]);
        widenChroma(rowOf(src, w, h, 2 * m + 2), w, r[3]);
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(3 * m) * stride;
        blendRows<36>(r[0], r[1], 1, 5, out, n);
        blendRows<36>(r[1], r[2], 3, 3, out + stride, n);
        blendRows<36>(r[2], r[3], 5, 1, out + 2 * static_cast<std::ptrdiff_t>(stride), n);
        std::swap(r[0], r[2]);
        std::swap(r[1], r[3]);
    }
}

}  // namespace

void TripledYUV::setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height) {
    for (auto& plane : overlay_) plane = {};
    if (!bgra || width <= 0 || height <= 0) return;
    // libyuv's BT.601 limited range: Y = 16 + (66R + 129G + 25B) / 256 rounded; U and V are
    // 128 + (112B − 74G − 38R) / 256 and 128 + (112R − 94G − 18B) / 256 rounded down. Each is
    // affine in the colour, so over a background of value bg the blend converts to
    // bg · (1 − α) + [value of the premultiplied colour − offset · (1 − α)]; the rounding down
    // of chroma takes half a step off the colour's share as it does off the background's.
    // Chroma boxes cover whole 2 × 2 blocks.
    const int el = left & ~1, et = top & ~1, er = (left + width + 1) & ~1, eb = (top + height + 1) & ~1;
    overlay_[0] = {left, top, width, height, {}, {}};
    overlay_[1] = overlay_[2] = {el, et, er - el, eb - et, {}, {}};
    for (int y = et; y < eb; ++y)
        for (int x = el; x < er; ++x) {
            const std::uint8_t* p = bgra + static_cast<std::ptrdiff_t>(y) * stride + 4 * x;
            const double b = p[0], g = p[1], r = p[2], a = p[3];
            const auto inverse = static_cast<std::uint8_t>(255 - p[3]);
            if (x >= left && x < left + width && y >= top && y < top + height) {
                overlay_[0].inverse.push_back(inverse);
                overlay_[0].added.push_back(
                    static_cast<std::int32_t>(std::lround(255 * (66 * r + 129 * g + 25 * b) / 256 + 16 * a)));
            }
            overlay_[1].inverse.push_back(inverse);
            overlay_[2].inverse.push_back(inverse);
            overlay_[1].added.push_back(
                static_cast<std::int32_t>(std::lround(255 * (112 * b - 74 * g - 38 * r) / 256 + 127.5 * a)));
            overlay_[2].added.push_back(
                static_cast<std::int32_t>(std::lround(255 * (112 * r - 94 * g - 18 * b) / 256 + 127.5 * a)));
        }
}

void TripledYUV::overlayLuma(std::uint8_t* plane, int stride) const {
    const Overlay& o = overlay_[0];
    for (int y = 0; y < o.height; ++y) {
        std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(o.top + y) * stride + o.left;
        const std::size_t at = static_cast<std::size_t>(y) * o.width;
        for (int x = 0; x < o.width; ++x) {
            const int value = (row[x] * o.inverse[at + x] + o.added[at + x] + 127) / 255;
            row[x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

void TripledYUV::overlayChroma(const std::vector<std::uint8_t>& small, int width, int height, const Overlay& o,
                               std::uint8_t* plane, int stride) {
    // The tripled picture's pixel at (x, y), nine times its value, from two taps of the small
    // plane each way; the box's column taps are worked out once per frame.
    auto taps = [](int at, int size) {
        const int k = at / 3, r = at % 3;
        return Taps{{std::clamp(k - (r == 0), 0, size - 1), std::clamp(k + (r == 2), 0, size - 1)},
                    {r == 0   ? 1
                     : r == 1 ? 3
                              : 2,
                     r == 0   ? 2
                     : r == 1 ? 0
                              : 1}};
    };
    columns_.resize(o.width);
    for (int x = 0; x < o.width; ++x) columns_[x] = taps(o.left + x, width);
    auto tripledRow = [&](int y, std::int32_t* out) {
        const Taps t = taps(y, height);
        const std::uint8_t* r0 = small.data() + static_cast<std::ptrdiff_t>(t.index[0]) * width;
        const std::uint8_t* r1 = small.data() + static_cast<std::ptrdiff_t>(t.index[1]) * width;
        for (int x = 0; x < o.width; ++x) {
            const Taps& c = columns_[x];
            out[x] = t.weight[0] * (c.weight[0] * r0[c.index[0]] + c.weight[1] * r0[c.index[1]]) +
                     t.weight[1] * (c.weight[0] * r1[c.index[0]] + c.weight[1] * r1[c.index[1]]);
        }
    };
    tripled_.resize(2 * static_cast<std::size_t>(o.width));
    for (int y = 0; y < o.height; y += 2) {
        tripledRow(o.top + y, tripled_.data());
        tripledRow(o.top + y + 1, tripled_.data() + o.width);
        std::uint8_t* row = plane + static_cast<std::ptrdiff_t>((o.top + y) / 2) * stride + o.left / 2;
        for (int x = 0; x < o.width; x += 2) {
            int total = 0;  // the four blends, each 9 · 255 times its value
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::size_t at = static_cast<std::size_t>(y + dy) * o.width + x + dx;
                    total += tripled_[dy * o.width + x + dx] * o.inverse[at] + 9 * o.added[at];
                }
            row[x / 2] = static_cast<std::uint8_t>(std::clamp((total + 2 * 9 * 255) / (4 * 9 * 255), 0, 255));
        }
    }
}

bool TripledYUV::convert(const std::uint8_t* bgra, int width, int height, int stride, std::uint8_t* const planes[3],
                         const int strides[3]) {
    if (width <= 0 || height <= 0 || width % 2 || height % 2) return false;
    const std::size_t area = static_cast<std::size_t>(width) * height;
    for (auto& plane : small_) plane.resize(area);
    if (libyuv::ARGBToI444(bgra, stride, small_[0].data(), width, small_[1].data(), width, small_[2].data(), width,
                           width, height) != 0)
        return false;
    rows_.resize(4 * 3 * static_cast<std::size_t>(width));
    tripleLuma(small_[0], width, height, rows_.data(), planes[0], strides[0]);
    tripleChroma(small_[1], width, height, rows_.data(), planes[1], strides[1]);
    tripleChroma(small_[2], width, height, rows_.data(), planes[2], strides[2]);
    overlayLuma(planes[0], strides[0]);
    for (int c = 1; c < 3; ++c) overlayChroma(small_[c], width, height, overlay_[c], planes[c], strides[c]);
    return true;
}

}  // namespace tavrel::media
