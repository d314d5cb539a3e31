// tripleInto: an image at exactly three times its size, bilinear about pixel centres.
//
// At a factor of three the sample points fall on fixed thirds of the source grid: the three
// output pixels over source pixel i sample it at i − 1/3, i and i + 1/3, so each is
// (s[i−1] + 2·s[i]) / 3, s[i], (2·s[i] + s[i+1]) / 3 across and the same down. Each source row
// is widened once into a row of those sums (three times the value, 16 bits per channel); each
// output row is then a weighted sum of two such rows divided by nine, which runs eight channels
// at a time. pixman's general bilinear path pays a per-pixel coordinate and weight fetch that
// cost several times all of this.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/image/Image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel::image {

namespace {

// Source row `y` (clamped) widened: per source pixel i, three output pixels of four channels,
// each three times its value. `padded` holds w + 2 pixels of 16-bit channels.
void widenRow(const Image& src, int y, std::uint16_t* padded, std::uint16_t* out) {
    const int w = src.width();
    const std::uint8_t* row =
        src.data() + static_cast<std::ptrdiff_t>(std::clamp(y, 0, src.height() - 1)) * src.stride();
    // The row with its edge pixels repeated once on each side, as 16-bit channels.
    const int bytes = 4 * w;
    int b = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; b + 16 <= bytes; b += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(padded + 4 + b), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(padded + 12 + b), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; b < bytes; ++b) padded[4 + b] = row[b];
    std::copy(padded + 4, padded + 8, padded);
    std::copy(padded + bytes, padded + bytes + 4, padded + 4 + bytes);
    int i = 0;
#if defined(__SSE2__)
    // Two neighbouring pixels per register: (left, mid) and (mid, right).
    for (; i < w; ++i) {
        const __m128i lm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + 4 * i));
        const __m128i mr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + 4 * i + 4));
        const __m128i first = _mm_add_epi16(lm, _mm_add_epi16(mr, mr));  // low half: left + 2·mid
        const __m128i third = _mm_add_epi16(_mm_add_epi16(lm, lm), mr);  // high half: 2·mid + right
        const __m128i mid = _mm_add_epi16(mr, _mm_add_epi16(mr, mr));    // low half: 3·mid
        std::uint16_t* o = out + 12 * static_cast<std::ptrdiff_t>(i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi64(first, mid));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi64(third, third));
    }
#endif
    for (; i < w; ++i) {
        const std::uint16_t* p = padded + 4 * static_cast<std::ptrdiff_t>(i);
        std::uint16_t* o = out + 12 * static_cast<std::ptrdiff_t>(i);
        for (int c = 0; c < 4; ++c) {
            o[c] = static_cast<std::uint16_t>(p[c] + 2 * p[4 + c]);
            o[4 + c] = static_cast<std::uint16_t>(3 * p[4 + c]);
            o[8 + c] = static_cast<std::uint16_t>(2 * p[4 + c] + p[8 + c]);
        }
    }
}

// One output row: (wa·a + wb·b) / 9 rounded, wa + wb = 3, for `n` channels.
void blendRows(const std::uint16_t* a, const std::uint16_t* b, int wa, int wb, std::uint8_t* out, int n) {
    int i = 0;
#if defined(__SSE2__)
    // x / 9 as the high half of x · 7282 is exact for every x up to 2299 (9 · 255 + 4).
    const __m128i ka = _mm_set1_epi16(static_cast<short>(wa)), kb = _mm_set1_epi16(static_cast<short>(wb));
    const __m128i half = _mm_set1_epi16(4), ninth = _mm_set1_epi16(7282);
    for (; i + 16 <= n; i += 16) {
        auto eight = [&](int at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, ka), _mm_mullo_epi16(y, kb)), half);
            return _mm_mulhi_epu16(sum, ninth);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight(i), eight(i + 8)));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((wa * a[i] + wb * b[i] + 4) / 9);
}

}  // namespace

bool tripleInto(const Image& src, std::uint8_t* dst, int dstStride) {
    const int w = src.width(), h = src.height();
    if (w <= 0 || h <= 0 || !dst || dstStride < 12 * w) return false;
    const int n = 12 * w;  // channels of one output row
    // Widened rows j − 1, j and j + 1; the three buffers take turns as j moves down.
    std::vector<std::uint16_t> rows(3 * static_cast<std::size_t>(n));
    std::vector<std::uint16_t> padded(4 * (static_cast<std::size_t>(w) + 2));
    std::uint16_t* above = rows.data();
    std::uint16_t* here = above + n;
    std::uint16_t* below = here + n;
    widenRow(src, -1, padded.data(), above);
    widenRow(src, 0, padded.data(), here);
    for (int j = 0; j < h; ++j) {
        widenRow(src, j + 1, padded.data(), below);
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(3 * j) * dstStride;
        blendRows(above, here, 1, 2, out, n);
        blendRows(here, here, 3, 0, out + dstStride, n);
        blendRows(here, below, 2, 1, out + 2 * static_cast<std::ptrdiff_t>(dstStride), n);
        std::swap(above, here);  // here moves up, below becomes here, above's row is reused below
        std::swap(here, below);
    }
    return true;
}

}  // namespace tavrel::image
