/*
 * Draws a spinner, an empty-state panel and a dashed add tile straight into an ImGui draw list.
 * The spinner stores no phase: its leading spoke is computed from the UI clock, and each draw
 * requests another frame to keep it turning. The panel measures its texts before drawing so the
 * whole stack can be centred. The tile is hit-tested first, so its outline and plus can show the
 * press in the same frame, and the outline's dashes come from a separate function that works on
 * lengths alone.
 */
#include "Tavrel/kit/TRStatusViews.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {
constexpr int kSpokes = 8;

// Turns the distances from dashSegments into points by walking along the unit vector from a to b.
// A zero length has no direction, so it returns before dividing by it.
void dashedLine(ImDrawList* dl, ImVec2 a, ImVec2 b, float dash, float gap, ImU32 color, float width) {
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    if (!(length > 0)) return;
    const ImVec2 dir((b.x - a.x) / length, (b.y - a.y) / length);
    for (const auto& [from, to] : dashSegments(length, dash, gap))
        dl->AddLine(ImVec2(a.x + dir.x * from, a.y + dir.y * from), ImVec2(a.x + dir.x * to, a.y + dir.y * to), color,
                    width);
}
}  // namespace

int spinnerLeadingSpoke(double now) {
    if (!std::isfinite(now)) return 0;
    const long long step = static_cast<long long>(std::floor(now * kSpokes));
    return static_cast<int>(((step % kSpokes) + kSpokes) % kSpokes);
}

void TRSpinner::draw(ImDrawList* dl, ImVec2 c) const {
    ui::UiContext& ui = ui::current();
    const int lead = spinnerLeadingSpoke(ui.now());
    const float r0 = size * 0.22f, r1 = size * 0.48f, width = std::max(1.5f, size * 0.09f);
    for (int i = 0; i < kSpokes; ++i) {
        // Subtracting a quarter turn puts spoke 0 at the top; with y pointing down, higher indices
        // go clockwise.
        const float a = 2.0f * std::numbers::pi_v<float> * i / kSpokes - std::numbers::pi_v<float> / 2;
        const int behind = (lead - i + kSpokes) % kSpokes;  // 0: the leading spoke
        // Opacity falls evenly from 1 at the leading spoke to 0.2 at the one seven steps behind.
        const float alpha = 1.0f - 0.8f * behind / (kSpokes - 1);
        dl->AddLine(ImVec2(c.x + std::cos(a) * r0, c.y + std::sin(a) * r0),
                    ImVec2(c.x + std::cos(a) * r1, c.y + std::sin(a) * r1), tint.opacity(alpha).packed(), width);
    }
    ui.requestRedraw();  // it moves while shown
}

void TRSpinner::place() const {
    const ui::Rect r = kit::placeAtCursor(ImVec2(size, size));
    draw(ImGui::GetWindowDrawList(), r.center());
}

void TREmptyState::draw(ImDrawList* dl, const ui::Rect& area) const {
    const Font titleFont = systemFont(20, Weight::bold), body = systemFont(15, Weight::regular);
    const float wrap = std::max(1.0f, area.w - 32);
    const float symbolH = symbol ? 48.0f : 0.0f;
    const ImVec2 titleSize = ui::measureText(titleFont, title.c_str(), nullptr, wrap);
    const ImVec2 bodySize =
        description.empty() ? ImVec2(0, 0) : ui::measureText(body, description.c_str(), nullptr, wrap);
    // This sum must match the steps y takes below, or the stack drifts off centre. A symbol, a
    // title 24 high and a description 18 high make 48 + 12 + 24 + 8 + 18 = 110, so an area 210
    // high starts them 50 down.
    const float h = symbolH + (symbol ? 12 : 0) + titleSize.y + (description.empty() ? 0 : 8 + bodySize.y);
    // Content taller than the area starts at its top edge and runs over the bottom.
    float y = area.y + std::max(0.0f, (area.h - h) * 0.5f);
    const float cx = area.x + area.w * 0.5f;
    if (symbol) {
        ui::drawSymbol(dl, *symbol, ImVec2(cx, y + symbolH * 0.5f), symbolH, TRPalette::dim.packed());
        y += symbolH + 12;
    }
    // Centring applies to the measured block; ImGui sets wrapped lines flush left inside it.
    dl->AddText(titleFont.face, titleFont.size, ImVec2(cx - titleSize.x * 0.5f, y), TRPalette::bright.packed(),
                title.c_str(), nullptr, wrap);
    y += titleSize.y + 8;
    if (!description.empty())
        dl->AddText(body.face, body.size, ImVec2(cx - bodySize.x * 0.5f, y), TRPalette::dim.packed(),
                    description.c_str(), nullptr, wrap);
}

void TREmptyState::place() const {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ui::Rect r = kit::placeAtCursor(ImVec2(std::max(1.0f, avail.x), std::max(1.0f, avail.y)));
    draw(ImGui::GetWindowDrawList(), r);
}

std::vector<std::pair<float, float>> dashSegments(float length, float dash, float gap) {
    std::vector<std::pair<float, float>> out;
    // The negated comparisons also reject NaN, and a positive dash is what moves the loop forward.
    // A length of 40 with dashes and gaps of 6 gives 0-6, 12-18, 24-30 and 36-40.
    if (!(length > 0) || !(dash > 0) || !(gap >= 0)) return out;
    for (float at = 0; at < length; at += dash + gap) out.emplace_back(at, std::min(at + dash, length));
    return out;
}

bool TRAddTile::place(const char* id) const {
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, minHeight));
    const ui::DragTap t = ui::current().dragTapBehavior(ImGui::GetID(id), r);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 color = TRPalette::dim.opacity(t.pressed ? 0.5f : 1.0f).packed();
    // Inside the border: the 1.5-point stroke's centre line sits 0.75 points in.
    const float in = 0.75f;
    const ImVec2 a(r.x + in, r.y + in), b(r.x + r.w - in, r.y + in), c(r.x + r.w - in, r.y + r.h - in),
        d(r.x + in, r.y + r.h - in);
    // The sides run clockwise from the top left, and the dash pattern restarts at each corner.
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, d}, std::pair{d, a}})
        dashedLine(dl, from, to, 6, 6, color, 1.5f);
    ui::drawSymbol(dl, ui::Symbol::plus, r.center(), 22, color, false, 1.6f);
    if (t.releasedInside && action) action();
    return t.releasedInside;
}

}  // namespace tavrel
