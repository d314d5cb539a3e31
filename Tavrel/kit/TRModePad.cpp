/*
 * Shows a row of mode buttons above a pad that edits the chosen mode's x and y. Touches go through
 * padValueAt into the bindings, and puckCenter maps the bound values back to a position for
 * drawing. Pad coordinates have y pointing down while values have y pointing up, so both functions
 * flip it and must stay inverse to each other.
 */
#include "Tavrel/kit/TRModePad.h"

#include <algorithm>
#include <cmath>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"

namespace tavrel {

namespace {
// A stored value that is not finite counts as 0, which puts the puck at the left or bottom edge.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Draws `text` centred on `c`, shrinking it down to `minScale` of its size to fit `maxWidth`.
void drawFitted(ImDrawList* dl, Font font, ImVec2 c, float maxWidth, ImU32 color, const std::string& text,
                float minScale) {
    const float w = ui::measureText(font, text.c_str()).x;
    // Text 100 wide in 70 points is drawn at 0.7 of its size. In 40 points it stops at minScale,
    // here 0.55 from the mode row, and the clip cuts the rest.
    if (w > maxWidth && w > 0) font.size *= std::max(minScale, maxWidth / w);
    ImGui::PushClipRect(ImVec2(c.x - maxWidth * 0.5f, c.y - 40), ImVec2(c.x + maxWidth * 0.5f, c.y + 40), true);
    ui::drawTextCentered(dl, font, c, color, text.c_str());
    ImGui::PopClipRect();
}
}  // namespace

std::optional<std::size_t> currentModeIndex(int selection, std::size_t count) {
    if (count == 0) return std::nullopt;
    // Clamping in a wide signed type keeps negative selections from wrapping: with 3 modes, -1
    // gives 0 and 7 gives 2.
    return static_cast<std::size_t>(std::clamp<long long>(selection, 0, static_cast<long long>(count) - 1));
}

std::optional<PadPoint> padValueAt(ImVec2 local, float w, float h) {
    if (!(w > 0) || !(h > 0) || !std::isfinite(local.x) || !std::isfinite(local.y)) return std::nullopt;
    // On a 200 by 160 pad a touch at (50, 40) gives x 0.25 and y 0.75. Touches dragged beyond an
    // edge stay at that edge's value.
    return PadPoint{std::clamp(local.x / w, 0.0f, 1.0f), std::clamp(1.0f - local.y / h, 0.0f, 1.0f)};
}

ImVec2 puckCenter(float x, float y, float w, float h) { return ImVec2(w * clamp01(x), h * (1.0f - clamp01(y))); }

void padBehavior(const TRPadMode& mode, const ui::DragTap& gesture, const ui::Rect& pad) {
    for (const ImVec2& p : gesture.changes)
        if (auto v = padValueAt(ImVec2(p.x - pad.x, p.y - pad.y), pad.w, pad.h)) {
            mode.x.set(v->x);
            mode.y.set(v->y);
        }
    // Follows the changes, so the centre replaces the position the second tap has just written.
    if (gesture.doubleTapped && pad.w > 0 && pad.h > 0) {
        mode.x.set(0.5f);
        mode.y.set(0.5f);
    }
}

void drawPad(ImDrawList* dl, const TRPadMode& m, const ui::Rect& r) {
    const float w = r.w, h = r.h;
    auto at = [&](float x, float y) { return ImVec2(r.x + x, r.y + y); };
    kit::fill(dl, r, TRPalette::panel);
    // Needs both colours. Each half fades from its outer edge to the same colour at zero opacity
    // on the middle line, so the two meet without a seam.
    if (m.yTop && m.yBottom) {
        const ImU32 top = m.yTop->opacity(0.32f).packed(), mid = m.yTop->opacity(0).packed();
        const ImU32 mid2 = m.yBottom->opacity(0).packed(), bottom = m.yBottom->opacity(0.32f).packed();
        dl->AddRectFilledMultiColor(at(0, 0), at(w, h * 0.5f), top, top, mid, mid);
        dl->AddRectFilledMultiColor(at(0, h * 0.5f), at(w, h), mid2, mid2, bottom, bottom);
    }
    const ImU32 cross = TRPalette::dim.opacity(0.18f).packed();
    dl->AddLine(at(w * 0.5f, 0), at(w * 0.5f, h), cross);
    dl->AddLine(at(0, h * 0.5f), at(w, h * 0.5f), cross);
    const ImVec2 p = puckCenter(m.x.get(), m.y.get(), w, h);
    const ImU32 hair = m.tint.opacity(0.7f).packed();
    dl->AddLine(at(p.x, 0), at(p.x, h), hair);
    dl->AddLine(at(0, p.y), at(w, p.y), hair);
    dl->AddRectFilled(at(p.x - 6, p.y - 6), at(p.x + 6, p.y + 6), m.tint.packed());
    // A top label takes the place of the y axis name, as both sit in the top left corner.
    if (m.yTopLabel) {
        ui::drawTextCentered(dl, labelFont(17), at(15, 13), m.yTop.value_or(m.tint).opacity(0.95f).packed(),
                             m.yTopLabel->c_str());
    } else {
        ui::drawTextCentered(dl, labelFont(13), at(20, 11), TRPalette::dim.packed(), m.yAxis.c_str());
    }
    if (m.yBottomLabel)
        ui::drawTextCentered(dl, labelFont(17), at(15, h - 13), m.yBottom.value_or(m.tint).opacity(0.95f).packed(),
                             m.yBottomLabel->c_str());
    ui::drawTextCentered(dl, labelFont(13), at(w - 24, h - 11), TRPalette::dim.packed(), m.xAxis.c_str());
    kit::strokeInside(dl, r, TRPalette::dim.opacity(0.22f));
}

void TRModePad::place(const char* id) const {
    ImGui::PushID(id);
    const float w = ImGui::GetContentRegionAvail().x;
    const ui::Rect row = kit::placeAtCursor(ImVec2(w, kModeRowHeight));
    // Sets the cursor outright, so the gap is 1 point whatever the style's item spacing; the pad's
    // position depends on it.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row.h + 1));
    const ui::Rect pad = kit::placeAtCursor(ImVec2(w, padHeight));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Read before the buttons take input, so a tap on another mode changes the lit button and the
    // pad on the next draw, and this frame stays with one mode throughout.
    const auto k = currentModeIndex(selection.get(), modes.size());
    if (!k) {
        // No mode to show: an empty pad, nothing to edit.
        kit::fill(dl, pad, TRPalette::panel);
        kit::strokeInside(dl, pad, TRPalette::dim.opacity(0.22f));
        ImGui::PopID();
        return;
    }
    const float n = static_cast<float>(modes.size());
    // The n - 1 gaps of 1 point come off first: 302 points and 3 modes give buttons 100 wide at 0,
    // 101 and 202.
    const float bw = (w - (n - 1)) / n;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const ui::Rect b{row.x + i * (bw + 1), row.y, bw, row.h};
        // The buttons share the key "mode"; the pushed index keeps their gestures apart.
        ImGui::PushID(static_cast<int>(i));
        if (ui::current().dragTapBehavior(ImGui::GetID("mode"), b).releasedInside) selection.set(static_cast<int>(i));
        ImGui::PopID();
        const bool lit = i == *k;
        kit::fill(dl, b, lit ? modes[i].tint : TRPalette::panel);
        drawFitted(dl, monoFont(11, Weight::bold), b.center(), b.w,
                   (lit ? TRPalette::background : TRPalette::dim).packed(), modes[i].label, 0.55f);
    }
    const TRPadMode& mode = modes[*k];
    // The gesture is applied before drawPad reads the bindings, so the puck follows the touch in
    // the same frame.
    padBehavior(mode, ui::current().dragTapBehavior(ImGui::GetID("pad"), pad), pad);
    drawPad(dl, mode, pad);
    ImGui::PopID();
}

}  // namespace tavrel
