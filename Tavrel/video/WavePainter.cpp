#include "Tavrel/video/WavePainter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Tavrel/face/ScrubHeat.h"
#include "Tavrel/kit/TRPalette.h"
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

// The colour rule: the triple's colour with its hue shifted, lifted toward white, scaled.
image::Rgba shade(const WavePainter::HSB& triple, double shift, double white, double value, double alpha) {
    double hue = triple.hue + shift;
    hue = std::clamp(hue - std::trunc(hue), 0.0, 1.0);
    const RGB c = hsvToRGB(hue, triple.saturation, triple.brightness);
    auto lift = [&](double ch) { return std::min(value * (white + (1 - white) * ch), 1.0); };
    return {lift(c.r), lift(c.g), lift(c.b), alpha};
}

void triangle(image::Canvas& canvas, image::Point a, image::Point b, image::Point c, image::Rgba colour) {
    const image::Point points[] = {a, b, c};
    canvas.fillPolygon(points, colour, kBlend);
}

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
    // Preparation.
    const std::size_t n = wave.size();
    if (n == 0) return;
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return;
    float peak = kPeakFloor;
    for (const auto& [l, r] : wave) peak = std::max(peak, std::max(finiteOr0(l), finiteOr0(r)));
    const double pitch = rect.width / static_cast<double>(n);
    const double amp = rect.height * kHeightShare / peak;
    const double y0 = rect.y + rect.height / 2;
    // Per-bin heat only when all three arrays match the bins: the painter indexes each.
    const bool useHeat = heat.heat.size() == n && heat.phase.size() == n && heat.drag.size() == n;
    const auto time = static_cast<float>(std::isfinite(heat.time) ? heat.time : 0.0);

    // Transients: how far each bin stands above a slow envelope of the ones before it.
    std::vector<float> transient(n);
    float env = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::max(finiteOr0(wave[i].first), finiteOr0(wave[i].second));
        env = env + (v - env) * (v > env ? kRise : kFall);
        env = std::max(env, kEnvelopeFloor);
        const float x = (v / env - 1.0f) * kTransientGain;
        transient[i] = x >= 1.0f ? 1.0f : x < 0.0f ? 0.0f : x;
    }

    const HSB& left = leftColorHSB();
    const HSB& right = rightColorHSB();
    for (std::size_t i = 0; i < n; ++i) {
        // 1.–3. Level, scales, heights.
        const double L = finiteOr0(wave[i].first), R = finiteOr0(wave[i].second);
        const double t = transient[i];
        const double k = std::min(std::max(L, R) / peak, 1.0);
        const double s = 0.5 + 0.5 * t;
        const double boosted = std::min(s + kTransientBoost * t, 1.0);
        const double sUp = L > R ? boosted : s, sDown = R > L ? boosted : s;
        const double up = amp * L * sUp, down = amp * R * sDown, inner = amp * std::min(L, R) * s;

        // 4. Heat of the bin.
        const float h = useHeat ? finiteOr0(heat.heat[i]) : 0.0f;
        const float phi = useHeat ? finiteOr0(heat.phase[i]) : 0.0f;
        const float g = useHeat ? finiteOr0(heat.drag[i]) : 0.0f;

        // 5. Geometry.
        const double bar = std::max(pitch - 1, 1.0);
        const double x0 = rect.x + pitch * static_cast<double>(i);
        const double cx = x0 + bar / 2, hb = bar / 2 + 1;

        // 6. Motion, in single precision.
        const auto fi = static_cast<float>(i);
        const float a = 0.37f * fi + 2.1f * time, c = 0.91f * fi - 1.3f * time;
        const float wobble = 0.6f * std::sin(a) + 0.4f * std::sin(c);
        const float lift = h * std::sin(phi) * static_cast<float>(rect.height) * 0.5f * 0.06f +
                           1.5f * (0.6f * std::sin(a + 50) + 0.4f * std::sin(c + 50));
        const float hueShift =
            h * (0.6f * std::sin(a + 9) + 0.4f * std::sin(c + 9)) * 0.48f / (2 * std::numbers::pi_v<float>);

        // 7. Tip x: leans with the drag and the heat, back at transients.
        const double xt = cx + 1.2 * hb * g + 0.4 * hb * h * std::sin(phi) - 0.6 * hb * t + 2 * wobble;

        // 9.–10. Glow.
        const double glowAlpha = (0.3 + 0.7 * k) * 0.25;
        const double glowValue = std::min(0.5 + 0.3 * k, 1.0);
        if (up > kDrawThreshold)
            triangle(canvas, {cx - kGlowWidth * hb, y0}, {cx + kGlowWidth * hb, y0}, {cx, y0 - up},
                     shade(left, 0, 0.3 * k, glowValue, glowAlpha));
        if (down > kDrawThreshold)
            triangle(canvas, {cx - kGlowWidth * hb, y0}, {cx + kGlowWidth * hb, y0}, {cx, y0 + down},
                     shade(right, 0, 0.3 * k, glowValue, glowAlpha));

        // 11.–12. Core.
        const double coreAlpha = 0.45 + 0.55 * k;
        const double coreValue = std::min(0.5 + 0.5 * k + 0.3 * h, 1.0);
        const image::Point upperCore[] = {{cx - hb, y0}, {cx + hb, y0}, {xt, y0 - up + lift}};
        const image::Point lowerCore[] = {{cx - hb, y0}, {cx + hb, y0}, {xt, y0 + down - lift}};
        if (up > kDrawThreshold)
            canvas.fillPolygon(upperCore, shade(left, hueShift, 0.5 * k, coreValue, coreAlpha), kBlend);
        if (down > kDrawThreshold)
            canvas.fillPolygon(lowerCore, shade(right, hueShift, 0.5 * k, coreValue, coreAlpha), kBlend);

        // 13. Inner white spike.
        if (inner > kDrawThreshold) {
            const image::Rgba white{1, 1, 1, 0.5};
            triangle(canvas, {cx - kInnerWidth * hb, y0}, {cx + kInnerWidth * hb, y0}, {xt, y0 - inner + lift}, white);
            triangle(canvas, {cx - kInnerWidth * hb, y0}, {cx + kInnerWidth * hb, y0}, {xt, y0 + inner - lift}, white);
        }

        // 14. Highlight column where the heat is high.
        if (highlight && h > kHighlightThreshold) {
            canvas.fillRect({x0, rect.y, bar, rect.height}, {1, 1, 1, 0.14 * h}, kBlend);
            const image::Rgba bright{1, 1, 1, 0.85 * h};
            if (up > kDrawThreshold) canvas.fillPolygon(upperCore, bright, kBlend);
            if (down > kDrawThreshold) canvas.fillPolygon(lowerCore, bright, kBlend);
        }
    }
}

}  // namespace tavrel::video
