#include "Tavrel/video/WavePainter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/VideoLoop.h"

namespace tavrel::video {

namespace {

constexpr float kPeakFloor = 0.05f;
constexpr double kHeightShare = 0.46;
constexpr float kRise = 0.25f, kFall = 0.008f, kEnvelopeFloor = 0.0001f;
constexpr float kTransientGain = 3.0f;
constexpr double kTransientBoost = 0.15;
constexpr double kGlowWidth = 1.6, kInnerWidth = 0.6;
constexpr double kDrawThreshold = 0.25;
constexpr double kHighlightThreshold = 0.02;
constexpr image::BlendOp kBlend = image::BlendOp::plusLighter;

WavePainter::HSB hsbOf(ui::Color c) {
    const double r = c.r, g = c.g, b = c.b;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), delta = mx - mn;
    WavePainter::HSB out{0, mx > 0 ? delta / mx : 0, mx};
    if (delta > 0) {
        double h = mx == r ? (g - b) / delta : mx == g ? 2 + (b - r) / delta : 4 + (r - g) / delta;
        h /= 6;
        out.hue = h < 0 ? h + 1 : h;
    }
    return out;
}

float finiteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

// std::floor, exactly, in a few instructions for the coordinates the rows work with: below 2^52
// in size a double converts to an integer and back without loss. Anything else (huge, not a
// number) takes the library's way.
double floorOf(double x) {
    if (!(std::fabs(x) < 0x1p52)) return std::floor(x);
    const auto t = static_cast<double>(static_cast<std::int64_t>(x));  // toward zero
    return t > x ? t - 1 : t;
}

// The colour rule: the triple's colour with its hue shifted, lifted toward white, scaled.
image::Rgba shade(const WavePainter::HSB& triple, double shift, double white, double value, double alpha) {
    double hue = triple.hue + shift;
    hue = std::clamp(hue - std::trunc(hue), 0.0, 1.0);
    const RGB c = hsvToRGB(hue, triple.saturation, triple.brightness);
    auto lift = [&](double ch) { return std::min(value * (white + (1 - white) * ch), 1.0); };
    return {lift(c.r), lift(c.g), lift(c.b), alpha};
}

// Where the shapes go: cairo through a Canvas.
struct CanvasSink {
    image::Canvas& canvas;
    void triangle(image::Point a, image::Point b, image::Point c, image::Rgba colour) {
        const image::Point points[] = {a, b, c};
        canvas.fillPolygon(points, colour, kBlend);
    }
    void rect(const image::PixelRect& r, image::Rgba colour) { canvas.fillRect(r, colour, kBlend); }
};

// Where the shapes go: straight into pixel rows, each added with saturation (plus-lighter), so
// the order of the shapes does not matter.
class RowSink {
public:
    RowSink(const WavePainter::PixelRows& rows, const image::PixelRect& clip) : rows_(rows) {
        x0_ = std::max(clip.x, 0.0);
        y0_ = std::max(clip.y, 0.0);
        x1_ = std::min(clip.x + clip.width, static_cast<double>(rows.width));
        y1_ = std::min(clip.y + clip.height, static_cast<double>(rows.height));
    }

    void triangle(image::Point a, image::Point b, image::Point c, image::Rgba colour) {
        if (!(x1_ > x0_ && y1_ > y0_)) return;
        const Premultiplied src = premultiply(colour);
        if (src.a == 0 && src.r == 0 && src.g == 0 && src.b == 0) return;
        // Vertices by y; the long edge a→c faces the two short ones a→b, b→c.
        if (b.y < a.y) std::swap(a, b);
        if (c.y < b.y) std::swap(b, c);
        if (b.y < a.y) std::swap(a, b);
        if (!(c.y > a.y)) return;  // no area
        Edges e{.a = a, .b = b, .c = c};
        e.top = std::max(a.y, y0_), e.bottom = std::min(c.y, y1_);
        if (!(e.bottom > e.top)) return;
        e.left = std::max(std::min({a.x, b.x, c.x}), x0_);
        e.right = std::min(std::max({a.x, b.x, c.x}), x1_);
        if (!(e.right > e.left)) return;
        e.ix1 = static_cast<int>(std::ceil(e.right));
        e.longSlope = (c.x - a.x) / (c.y - a.y);
        e.upperSlope = b.y > a.y ? (b.x - a.x) / (b.y - a.y) : 0;
        e.lowerSlope = c.y > b.y ? (c.x - b.x) / (c.y - b.y) : 0;
        const auto rowFirst = static_cast<int>(floorOf(e.top));
        const auto rowLast = static_cast<int>(std::ceil(e.bottom));
        for (int py = rowFirst; py < rowLast; ++py) {
            std::uint8_t* row = rows_.data + static_cast<std::ptrdiff_t>(py) * rows_.stride;
            if (!commonRow(row, py, e, src)) sampledRow(row, py, e, src);
        }
    }

    void rect(const image::PixelRect& rc, image::Rgba colour) {
        const double l = std::max(rc.x, x0_), r = std::min(rc.x + rc.width, x1_);
        const double t = std::max(rc.y, y0_), b = std::min(rc.y + rc.height, y1_);
        if (!(r > l && b > t)) return;
        const Premultiplied src = premultiply(colour);
        const auto ix0 = static_cast<int>(std::floor(l)), ix1 = static_cast<int>(std::ceil(r));
        const auto iy0 = static_cast<int>(std::floor(t)), iy1 = static_cast<int>(std::ceil(b));
        // Exact area coverage: the rectangle's share of each pixel, row share × column share; the
        // columns it covers whole get the colour as it is.
        const int solidFrom = static_cast<int>(std::ceil(l)), solidTo = static_cast<int>(std::floor(r));
        for (int py = iy0; py < iy1; ++py) {
            const double rowShare = std::min(b, py + 1.0) - std::max(t, static_cast<double>(py));
            std::uint8_t* row = rows_.data + static_cast<std::ptrdiff_t>(py) * rows_.stride;
            auto partial = [&](int px) {
                const double colShare = std::min(r, px + 1.0) - std::max(l, static_cast<double>(px));
                addPixel(row + static_cast<std::ptrdiff_t>(px) * 4, src, coverageByte(rowShare * colShare));
            };
            if (rowShare < 1 || solidTo <= solidFrom) {
                for (int px = ix0; px < ix1; ++px) partial(px);
                continue;
            }
            for (int px = ix0; px < solidFrom; ++px) partial(px);
            addSolid(row, solidFrom, solidTo, src);
            for (int px = solidTo; px < ix1; ++px) partial(px);
        }
    }

private:
    static constexpr int kSubRows = 4;
    struct Premultiplied {
        std::uint32_t b = 0, g = 0, r = 0, a = 0;
    };

    // As cairo does: premultiplied to 16 bits, then the top 8 of them.
    static Premultiplied premultiply(image::Rgba c) {
        const double a = std::clamp(c.a, 0.0, 1.0);
        auto to8 = [&](double v) {
            return static_cast<std::uint32_t>(static_cast<int>(std::clamp(v, 0.0, 1.0) * a * 65535.0 + 0.5) >> 8);
        };
        return {to8(c.b), to8(c.g), to8(c.r), static_cast<std::uint32_t>(static_cast<int>(a * 65535.0 + 0.5) >> 8)};
    }

    static std::uint32_t coverageByte(double c) {
        return static_cast<std::uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5);
    }

    // Adds the source times coverage `m` (0…255) to one pixel, saturating, rounding as pixman does.
    static void addPixel(std::uint8_t* p, const Premultiplied& src, std::uint32_t m) {
        if (m == 0) return;
#if defined(__SSE2__)
        // The four channels at once, in 16-bit lanes: (t + (t >> 8)) >> 8 of t = v·m + 128 is
        // at most 255, so the lanes never carry.
        const __m128i v = _mm_setr_epi16(static_cast<short>(src.b), static_cast<short>(src.g),
                                         static_cast<short>(src.r), static_cast<short>(src.a), 0, 0, 0, 0);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(m))), _mm_set1_epi16(128));
        const __m128i scaled = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
        std::uint32_t d;
        std::memcpy(&d, p, 4);
        const __m128i sum = _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(d)), _mm_packus_epi16(scaled, scaled));
        d = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
        std::memcpy(p, &d, 4);
#else
        auto mul = [](std::uint32_t v, std::uint32_t w) {
            const std::uint32_t t = v * w + 128;
            return (t + (t >> 8)) >> 8;
        };
        auto add = [](std::uint8_t& d, std::uint32_t v) {
            d = static_cast<std::uint8_t>(std::min<std::uint32_t>(d + v, 255));
        };
        add(p[0], mul(src.b, m));
        add(p[1], mul(src.g, m));
        add(p[2], mul(src.r, m));
        add(p[3], mul(src.a, m));
#endif
    }

    // A triangle sorted by y, clipped: its three edges and the box the clip leaves of it.
    struct Edges {
        image::Point a, b, c;
        double top = 0, bottom = 0, left = 0, right = 0;
        int ix1 = 0;  // the first pixel column right of the box
        double longSlope = 0, upperSlope = 0, lowerSlope = 0;
        double longX(double y) const { return a.x + longSlope * (y - a.y); }
        double shortX(double y) const { return y < b.y ? a.x + upperSlope * (y - a.y) : b.x + lowerSlope * (y - b.y); }
    };

    // The common row: all sub-rows inside, on the same two edges, each edge within one pixel and
    // the clip not cutting. The edges are straight there, so the sub-row mean of an edge is its x
    // at the first and last sub-row averaged. False when the row is not such a row.
    static bool commonRow(std::uint8_t* row, int py, const Edges& e, const Premultiplied& src) {
        const double yA = py + 0.5 / kSubRows, yB = py + (kSubRows - 0.5) / kSubRows;
        if (!(yA >= e.top && yB < e.bottom && (yA < e.b.y) == (yB < e.b.y))) return false;
        const double la = e.longX(yA), lb = e.longX(yB);
        const double sa = e.shortX(yA), sb = e.shortX(yB);
        const double lA = std::min(la, sa), lB = std::min(lb, sb), rA = std::max(la, sa), rB = std::max(lb, sb);
        const double lLow = std::min(lA, lB), lHigh = std::max(lA, lB);
        const double rLow = std::min(rA, rB), rHigh = std::max(rA, rB);
        const double pl = floorOf(lLow), pr = floorOf(rLow);
        if (!(lLow >= e.left && rHigh <= e.right && floorOf(lHigh) == pl && pr > pl &&
              (floorOf(rHigh) == pr || rHigh == pr + 1)))
            return false;
        const auto il = static_cast<int>(pl), ir = static_cast<int>(pr);
        addPixel(row + static_cast<std::ptrdiff_t>(il) * 4, src, coverageByte(pl + 1 - (lA + lB) / 2));
        addSolid(row, il + 1, ir, src);
        const double rightShare = (rA + rB) / 2 - pr;
        if (rightShare > 0) addPixel(row + static_cast<std::ptrdiff_t>(ir) * 4, src, coverageByte(rightShare));
        return true;
    }

    // Any other row: the span of each sub-row; most rows of a tall thin spike have all four, and
    // only the pixels their ends cross need coverage worked out.
    static void sampledRow(std::uint8_t* row, int py, const Edges& e, const Premultiplied& src) {
        double ls[kSubRows], rs[kSubRows];
        int spans = 0;
        double lmin = e.right, lmax = e.left, rmin = e.right, rmax = e.left;
        for (int s = 0; s < kSubRows; ++s) {
            const double ys = py + (s + 0.5) / kSubRows;
            double l = 0, r = 0;
            if (ys >= e.top && ys < e.bottom) {
                const double xl = e.longX(ys);
                const double xs = e.shortX(ys);
                l = std::max(std::min(xl, xs), e.left);
                r = std::min(std::max(xl, xs), e.right);
            }
            if (!(r > l))
                l = r = 0;  // an empty sub-row
            else {
                ++spans;
                lmin = std::min(lmin, l), lmax = std::max(lmax, l);
                rmin = std::min(rmin, r), rmax = std::max(rmax, r);
            }
            ls[s] = l, rs[s] = r;
        }
        if (spans == 0) return;
        const auto first = static_cast<int>(floorOf(lmin));
        const auto last = std::min(static_cast<int>(std::ceil(rmax)), e.ix1);
        int solidFrom = last, solidTo = last;  // pixels every sub-row covers whole
        if (spans == kSubRows) {
            solidFrom = static_cast<int>(std::ceil(lmax));
            solidTo = static_cast<int>(floorOf(rmin));
            if (solidTo <= solidFrom) solidFrom = solidTo = last;
        }
        auto edge = [&](int px) {
            double c = 0;
            for (int s = 0; s < kSubRows; ++s)
                c += std::max(0.0, std::min(px + 1.0, rs[s]) - std::max(static_cast<double>(px), ls[s]));
            addPixel(row + static_cast<std::ptrdiff_t>(px) * 4, src, coverageByte(c / kSubRows));
        };
        for (int px = first; px < solidFrom; ++px) edge(px);
        addSolid(row, solidFrom, solidTo, src);
        for (int px = std::max(solidTo, first); px < last; ++px) edge(px);
    }

    // Adds the source whole to pixels [from, to) of a row, each byte saturating.
    static void addSolid(std::uint8_t* row, int from, int to, const Premultiplied& src) {
        const std::uint32_t v = src.b | src.g << 8 | src.r << 16 | src.a << 24;
        int px = from;
#if defined(__SSE2__)
        const __m128i four = _mm_set1_epi32(static_cast<int>(v));
        for (; px + 4 <= to; px += 4) {
            auto* at = reinterpret_cast<__m128i*>(row + static_cast<std::ptrdiff_t>(px) * 4);
            _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), four));
        }
        if (px + 2 <= to) {
            auto* at = reinterpret_cast<__m128i*>(row + static_cast<std::ptrdiff_t>(px) * 4);
            _mm_storel_epi64(at, _mm_adds_epu8(_mm_loadl_epi64(at), four));
            px += 2;
        }
#endif
        for (; px < to; ++px) {
            std::uint32_t d;
            std::memcpy(&d, row + static_cast<std::ptrdiff_t>(px) * 4, 4);
            const std::uint32_t low = (d & 0x7f7f7f7fu) + (v & 0x7f7f7f7fu);  // no carry between bytes
            const std::uint32_t sum = low ^ ((d ^ v) & 0x80808080u);
            const std::uint32_t carry = ((d & v) | ((d | v) & low)) & 0x80808080u;  // bytes that overflowed
            const std::uint32_t full = (carry >> 7) * 0xffu;
            d = sum | full;
            std::memcpy(row + static_cast<std::ptrdiff_t>(px) * 4, &d, 4);
        }
    }

    WavePainter::PixelRows rows_;
    double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

template <class Sink>
void paint(Sink& sink, std::span<const std::pair<float, float>> wave, const ScrubHeat& heat, bool highlight,
           const image::PixelRect& rect);

}  // namespace

const WavePainter::HSB& WavePainter::leftColorHSB() {
    static const HSB triple = hsbOf(TRPalette::teal);
    return triple;
}

const WavePainter::HSB& WavePainter::rightColorHSB() {
    static const HSB triple = hsbOf(TRPalette::orange);
    return triple;
}

void WavePainter::draw(image::Canvas& canvas, std::span<const std::pair<float, float>> wave, const ScrubHeat& heat,
                       bool highlight, const image::PixelRect& rect) {
    CanvasSink sink{canvas};
    paint(sink, wave, heat, highlight, rect);
}

void WavePainter::draw(const PixelRows& rows, std::span<const std::pair<float, float>> wave, const ScrubHeat& heat,
                       bool highlight, const image::PixelRect& rect, const image::PixelRect& clip) {
    if (!rows.data || rows.width <= 0 || rows.height <= 0 || rows.stride < rows.width * 4) return;
    if (!std::isfinite(clip.x) || !std::isfinite(clip.y) || !std::isfinite(clip.width) || !std::isfinite(clip.height))
        return;
    RowSink sink(rows, clip);
    paint(sink, wave, heat, highlight, rect);
}

namespace {

// How tall the bars stand and where they go: the loudest bin (not below a floor) fills
// kHeightShare of the rectangle's height either side of its middle.
struct WaveScale {
    float peak = kPeakFloor;
    double pitch = 0, amp = 0, y0 = 0;
};

WaveScale scaleOf(std::span<const std::pair<float, float>> wave, const image::PixelRect& rect) {
    WaveScale s;
    for (const auto& [l, r] : wave) s.peak = std::max(s.peak, std::max(finiteOr0(l), finiteOr0(r)));
    s.pitch = rect.width / static_cast<double>(wave.size());
    s.amp = rect.height * kHeightShare / s.peak;
    s.y0 = rect.y + rect.height / 2;
    return s;
}

// Transients: how far each bin stands above a slow envelope of the ones before it.
std::vector<float> transientsOf(std::span<const std::pair<float, float>> wave) {
    std::vector<float> transient(wave.size());
    float env = 0;
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const float v = std::max(finiteOr0(wave[i].first), finiteOr0(wave[i].second));
        env = env + (v - env) * (v > env ? kRise : kFall);
        env = std::max(env, kEnvelopeFloor);
        const float x = (v / env - 1.0f) * kTransientGain;
        transient[i] = x >= 1.0f ? 1.0f : x < 0.0f ? 0.0f : x;
    }
    return transient;
}

// One bin's shapes before colour: heights, heat, where its column and tip stand, its motion.
struct BinShape {
    double k = 0;                   // level against the peak, 0…1
    double up = 0, down = 0;        // left channel above the middle, right below
    double inner = 0;               // the white spike: the quieter channel
    float h = 0;                    // heat
    double x0 = 0, bar = 0;         // the column
    double cx = 0, hb = 0, xt = 0;  // base centre, half base, tip x
    float lift = 0, hueShift = 0;
};

BinShape shapeBin(std::size_t i, std::pair<float, float> level, double t, const WaveScale& s, const ScrubHeat& heat,
                  bool useHeat, float time, const image::PixelRect& rect) {
    BinShape b;
    // 1.–3. Level, scales, heights.
    const double L = finiteOr0(level.first), R = finiteOr0(level.second);
    b.k = std::min(std::max(L, R) / s.peak, 1.0);
    const double sc = 0.5 + 0.5 * t;
    const double boosted = std::min(sc + kTransientBoost * t, 1.0);
    const double sUp = L > R ? boosted : sc, sDown = R > L ? boosted : sc;
    b.up = s.amp * L * sUp, b.down = s.amp * R * sDown, b.inner = s.amp * std::min(L, R) * sc;

    // 4. Heat of the bin.
    b.h = useHeat ? finiteOr0(heat.heat[i]) : 0.0f;
    const float phi = useHeat ? finiteOr0(heat.phase[i]) : 0.0f;
    const float g = useHeat ? finiteOr0(heat.drag[i]) : 0.0f;

    // 5. Geometry.
    b.bar = std::max(s.pitch - 1, 1.0);
    b.x0 = rect.x + s.pitch * static_cast<double>(i);
    b.cx = b.x0 + b.bar / 2, b.hb = b.bar / 2 + 1;

    // 6. Motion, in single precision.
    const auto fi = static_cast<float>(i);
    const float a = 0.37f * fi + 2.1f * time, c = 0.91f * fi - 1.3f * time;
    const float wobble = 0.6f * std::sin(a) + 0.4f * std::sin(c);
    b.lift = b.h * std::sin(phi) * static_cast<float>(rect.height) * 0.5f * 0.06f +
             1.5f * (0.6f * std::sin(a + 50) + 0.4f * std::sin(c + 50));
    b.hueShift = b.h * (0.6f * std::sin(a + 9) + 0.4f * std::sin(c + 9)) * 0.48f / (2 * std::numbers::pi_v<float>);

    // 7. Tip x: leans with the drag and the heat, back at transients.
    b.xt = b.cx + 1.2 * b.hb * g + 0.4 * b.hb * b.h * std::sin(phi) - 0.6 * b.hb * t + 2 * wobble;
    return b;
}

template <class Sink>
void drawBin(Sink& sink, const BinShape& b, double y0, bool highlight, const image::PixelRect& rect) {
    const WavePainter::HSB& left = WavePainter::leftColorHSB();
    const WavePainter::HSB& right = WavePainter::rightColorHSB();
    const double k = b.k, cx = b.cx, hb = b.hb, xt = b.xt, up = b.up, down = b.down;

    // 9.–10. Glow.
    const double glowAlpha = (0.3 + 0.7 * k) * 0.25;
    const double glowValue = std::min(0.5 + 0.3 * k, 1.0);
    if (up > kDrawThreshold)
        sink.triangle({cx - kGlowWidth * hb, y0}, {cx + kGlowWidth * hb, y0}, {cx, y0 - up},
                      shade(left, 0, 0.3 * k, glowValue, glowAlpha));
    if (down > kDrawThreshold)
        sink.triangle({cx - kGlowWidth * hb, y0}, {cx + kGlowWidth * hb, y0}, {cx, y0 + down},
                      shade(right, 0, 0.3 * k, glowValue, glowAlpha));

    // 11.–12. Core.
    const double coreAlpha = 0.45 + 0.55 * k;
    const double coreValue = std::min(0.5 + 0.5 * k + 0.3 * b.h, 1.0);
    const image::Point upperCore[] = {{cx - hb, y0}, {cx + hb, y0}, {xt, y0 - up + b.lift}};
    const image::Point lowerCore[] = {{cx - hb, y0}, {cx + hb, y0}, {xt, y0 + down - b.lift}};
    if (up > kDrawThreshold)
        sink.triangle(upperCore[0], upperCore[1], upperCore[2], shade(left, b.hueShift, 0.5 * k, coreValue, coreAlpha));
    if (down > kDrawThreshold)
        sink.triangle(lowerCore[0], lowerCore[1], lowerCore[2],
                      shade(right, b.hueShift, 0.5 * k, coreValue, coreAlpha));

    // 13. Inner white spike.
    if (b.inner > kDrawThreshold) {
        const image::Rgba white{1, 1, 1, 0.5};
        sink.triangle({cx - kInnerWidth * hb, y0}, {cx + kInnerWidth * hb, y0}, {xt, y0 - b.inner + b.lift}, white);
        sink.triangle({cx - kInnerWidth * hb, y0}, {cx + kInnerWidth * hb, y0}, {xt, y0 + b.inner - b.lift}, white);
    }

    // 14. Highlight column where the heat is high.
    if (highlight && b.h > kHighlightThreshold) {
        sink.rect({b.x0, rect.y, b.bar, rect.height}, {1, 1, 1, 0.14 * b.h});
        const image::Rgba bright{1, 1, 1, 0.85 * b.h};
        if (up > kDrawThreshold) sink.triangle(upperCore[0], upperCore[1], upperCore[2], bright);
        if (down > kDrawThreshold) sink.triangle(lowerCore[0], lowerCore[1], lowerCore[2], bright);
    }
}

template <class Sink>
void paint(Sink& sink, std::span<const std::pair<float, float>> wave, const ScrubHeat& heat, bool highlight,
           const image::PixelRect& rect) {
    // Preparation.
    const std::size_t n = wave.size();
    if (n == 0) return;
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return;
    const WaveScale scale = scaleOf(wave, rect);
    // Per-bin heat only when all three arrays match the bins: the painter indexes each.
    const bool useHeat = heat.heat.size() == n && heat.phase.size() == n && heat.drag.size() == n;
    const auto time = static_cast<float>(std::isfinite(heat.time) ? heat.time : 0.0);
    const std::vector<float> transient = transientsOf(wave);
    for (std::size_t i = 0; i < n; ++i)
        drawBin(sink, shapeBin(i, wave[i], transient[i], scale, heat, useHeat, time, rect), scale.y0, highlight, rect);
}

}  // namespace

}  // namespace tavrel::video
