/*
 * Maps between a value and a position on the track in both directions, and draws the bar from that
 * mapping. Each frame the gesture is written through the binding first and the bar is drawn from
 * the binding afterwards, so it shows the new value at once.
 */
#include "Tavrel/kit/TRFader.h"

#include <algorithm>
#include <cmath>

#include "Tavrel/kit/KitLayout.h"

namespace tavrel {

namespace {
// The floor keeps the division in faderGeometry finite for an empty or reversed range.
float spanOf(ClosedRange r) { return std::max(r.upper - r.lower, 0.0001f); }
}  // namespace

FaderGeometry faderGeometry(float value, ClosedRange range, float w, bool bipolar) {
    FaderGeometry g;
    if (!(w > 0)) return g;
    float f = (value - range.lower) / spanOf(range);
    f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
    const float fillX = w * f;
    g.centerX = w * 0.5f;
    // The bipolar fill runs between the centre and the value. For -0.5 in -1...1 on 200 points,
    // fillX is 50 and the centre 100, so the fill starts at 50 and is 50 wide.
    if (bipolar) {
        g.fillLeft = std::min(g.centerX, fillX);
        g.fillWidth = std::fabs(fillX - g.centerX);
    } else {
        g.fillWidth = fillX;
    }
    // The thumb is centred on the value but kept on the track: at full value on 200 points it
    // starts at 190, not 195.
    g.thumbX = std::max(std::min(fillX - 5.0f, w - 10.0f), 0.0f);
    return g;
}

std::optional<float> faderValueAt(float x, float w, ClosedRange range) {
    if (!(w > 0) || !std::isfinite(x)) return std::nullopt;
    const float span = spanOf(range);
    const float v = range.lower + std::clamp(x / w, 0.0f, 1.0f) * span;
    if (!std::isfinite(v)) return std::nullopt;
    return std::clamp(v, range.lower, range.lower + span);
}

void faderBehavior(const TRFader& fader, const ui::DragTap& gesture, const ui::Rect& track) {
    if (!(track.w > 0)) return;
    for (const ImVec2& p : gesture.changes)
        if (auto v = faderValueAt(p.x - track.x, track.w, fader.range)) fader.value.set(*v);
    // Comes after the changes so that the default overrides the value the second tap's touch has
    // just set.
    if (gesture.doubleTapped && fader.defaultValue && std::isfinite(*fader.defaultValue)) {
        const float lo = fader.range.lower;
        fader.value.set(std::clamp(*fader.defaultValue, lo, lo + spanOf(fader.range)));
    }
}

void drawFader(ImDrawList* dl, const TRFader& fader, const ui::Rect& r) {
    const FaderGeometry g = faderGeometry(fader.value.get(), fader.range, r.w, fader.bipolar);
    kit::fill(dl, r, TRPalette::panel);
    kit::fill(dl, {r.x + g.fillLeft, r.y, g.fillWidth, r.h}, fader.tint.opacity(0.5f));
    if (fader.bipolar) kit::fill(dl, {r.x + g.centerX, r.y, 1.0f, r.h}, TRPalette::dim.opacity(0.5f));
    if (r.w > 0) kit::fill(dl, {r.x + g.thumbX, r.y, std::min(10.0f, r.w), r.h}, fader.tint);
    kit::strokeInside(dl, r, TRPalette::dim.opacity(0.3f));
}

void TRFader::place(const char* id) const {
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, height));
    faderBehavior(*this, ui::current().dragTapBehavior(ImGui::GetID(id), r), r);
    drawFader(ImGui::GetWindowDrawList(), *this, r);
}

}  // namespace tavrel
