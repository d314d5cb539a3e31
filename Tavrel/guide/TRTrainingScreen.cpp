// Reads the training store and the sheet's model; everything they decide is theirs.
#include "Tavrel/guide/TRTrainingScreen.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

const ImVec2 kDiamondSize{34, 48};
// How far the tab reaches under the gem: it starts 34 - 4 = 30 points from the toast's left edge.
constexpr float kOverlap = 4;

std::string upper(std::string s) {
    // The character goes through unsigned char because toupper is undefined for negative values,
    // which the bytes of non-ASCII UTF-8 text can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

image::Rgba rgba(Color c) { return {c.r, c.g, c.b, c.a}; }

// Blends all four channels, alpha included, so mixing from a clear colour also fades in. The clamp
// keeps a progress outside 0 to 1 from giving colours beyond the two ends.
Color mix(Color from, Color to, double t) {
    const auto f = static_cast<float>(std::clamp(t, 0.0, 1.0));
    return {from.r + (to.r - from.r) * f, from.g + (to.g - from.g) * f, from.b + (to.b - from.b) * f,
            from.a + (to.a - from.a) * f};
}

// `progress` 0 unchecked … 1 checked: the box grows from 0.92 to full size and fills, the mark
// scales up from 0.4 and fades in.
void drawCheck(ImDrawList* dl, ImVec2 at, double progress) {
    const auto boxScale = static_cast<float>(0.92 + 0.08 * progress);
    const float size = 22.0f * boxScale;
    // Half of the missing size goes on each side, so the box grows about a fixed centre. At
    // progress 0 it is 20.24 wide and sits 0.88 in from the 22-point slot.
    const ui::Rect box{at.x + (22 - size) / 2, at.y + (22 - size) / 2, size, size};
    if (progress > 0) {
        kit::fill(dl, box, TRPalette::magenta.opacity(static_cast<float>(std::clamp(progress, 0.0, 1.0))));
        const auto markScale = static_cast<float>(0.4 + 0.6 * progress);
        ui::drawSymbol(dl, ui::Symbol::checkmark, box.center(), 11 * markScale * boxScale,
                       mix(ui::kClear, TRPalette::background, progress).packed());
    }
    // The outline comes last, over the edge of the fill, and is drawn even at progress 0, when it
    // is all there is of the box.
    kit::strokeInside(dl, box, mix(TRPalette::dim.opacity(0.5f), TRPalette::magenta, progress));
}

// A counter mid-change: the old text rolls up and out as the new one rolls up into its place.
void drawRoll(ImDrawList* dl, Font font, ImVec2 at, Color color, const TRTrainingViewModel::CounterRoll& roll) {
    // A settled or unchanged counter takes the plain path, without clipping or measuring.
    if (roll.progress >= 1.0 || roll.from == roll.to) {
        ui::drawText(dl, font, at, color.packed(), roll.to);
        return;
    }
    const float lineH = font.size * 1.25f;
    const auto p = static_cast<float>(roll.progress);
    // The wider of the two texts sets the clip, so going from "9/10" to "10/10" cuts off neither
    // of them.
    const float w = std::max(ui::measureText(font, roll.from.c_str()).x, ui::measureText(font, roll.to.c_str()).x);
    dl->PushClipRect(ImVec2(at.x, at.y), ImVec2(at.x + w + 1, at.y + lineH), true);
    // Both texts move by the same share of a line and so stay exactly one line apart. At p = 0.25
    // the old one is a quarter line up at 75% opacity, and the new one three quarters of a line
    // below its place at 25%.
    ui::drawText(dl, font, ImVec2(at.x, at.y - p * lineH), color.opacity(std::clamp(1 - p, 0.0f, 1.0f)).packed(),
                 roll.from);
    ui::drawText(dl, font, ImVec2(at.x, at.y + (1 - p) * lineH), color.opacity(std::clamp(p, 0.0f, 1.0f)).packed(),
                 roll.to);
    dl->PopClipRect();
}

}  // namespace

// The corners run clockwise on screen from the top left, with the notch's tip last. Callers rely
// on that order, index 4 being the tip. The tip never passes the middle: with depth 10 a 200-wide
// tab is notched by 10, a 12-wide one by 6.
std::array<ImVec2, 5> notchedTab(const ui::Rect& r, float depth) {
    const float tip = r.x + std::min(r.w * 0.5f, depth);
    return {ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y), ImVec2(r.x + r.w, r.y + r.h), ImVec2(r.x, r.y + r.h),
            ImVec2(tip, r.y + r.h * 0.5f)};
}

ui::Rect trainingToastRect(ImVec2 display, const std::string& title) {
    // The caption has 20 characters, and each is allowed 1.5 points on top of the measured width.
    const float captionW = ui::measureText(monoFont(8, Weight::bold), "TASK NODE DISCOVERED").x + 1.5f * 20;
    const float titleW = ui::measureText(monoFont(11, Weight::bold), upper(title).c_str()).x;
    // The text starts 34 - 4 + 20 = 50 points in and keeps 12 free at the right, so a widest line
    // of 130 makes a toast 192 wide. These numbers must agree with the tab and text positions in
    // drawTrainingToast.
    const float w = kDiamondSize.x - kOverlap + 20 + std::max(captionW, titleW) + 12;
    // The text block needs 9 + 10 + 1 + 14 + 9 = 43 points, so the gem's 48 decides the height.
    const float h = std::max(kDiamondSize.y, 9 + 10.0f + 1 + 14.0f + 9);
    return {display.x - w, (display.y - h) / 2, w, h};
}

void drawTrainingToast(TRTrainingToastModel& toast, TRDiamondView& diamond, bool reduceMotion) {
    // Updated before anything is read, so the shown goal and the offset below belong to this
    // frame.
    toast.update();
    if (!toast.shown()) return;
    if (toast.isAnimating()) ui::current().requestRedraw();
    const TRTraining::Step step = *toast.shown();
    ui::Rect r = trainingToastRect(ImGui::GetIO().DisplaySize, step.title);
    // The offset is a fraction of the toast's width: 0 is the resting place against the right
    // edge, 1 is just outside the display.
    r.x += static_cast<float>(toast.offset()) * r.w;  // slides in from the right edge
    // The foreground list draws above every window, so an open sheet does not cover the toast.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ui::Rect tab{r.x + kDiamondSize.x - kOverlap, r.y + (r.h - 44) / 2, r.w - kDiamondSize.x + kOverlap, 44};
    const auto outline = notchedTab(tab, kToastNotchDepth);
    // The outline is concave (the notch): filled as its two convex halves, above and below the tip,
    // without the antialiased fringe that would show as a seam between them.
    const ImVec2 midRight(tab.x + tab.w, outline[4].y);
    // Each half takes the tip and the point level with it on the right edge, which splits the
    // five-cornered outline into two four-cornered shapes that share that line.
    const ImVec2 top[] = {outline[0], outline[1], midRight, outline[4]};
    const ImVec2 bottom[] = {outline[4], midRight, outline[2], outline[3]};
    const ImDrawListFlags flags = dl->Flags;
    dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    dl->AddConvexPolyFilled(top, 4, TRPalette::magenta.packed());
    dl->AddConvexPolyFilled(bottom, 4, TRPalette::magenta.packed());
    // The flags belong to the whole draw list, so they are put back for whatever draws into it
    // next; the outline that follows also smooths the edges the fill left hard.
    dl->Flags = flags;
    dl->AddPolyline(outline.data(), static_cast<int>(outline.size()), TRPalette::background.opacity(0.25f).packed(),
                    ImDrawFlags_Closed, 1.0f);
    const ImVec2 text{tab.x + 20, tab.y + 9};
    ui::drawText(dl, monoFont(8, Weight::bold), text, TRPalette::background.opacity(0.75f).packed(),
                 "TASK NODE DISCOVERED");
    ui::drawText(dl, monoFont(11, Weight::bold), ImVec2(text.x, text.y + 11), TRPalette::background.packed(),
                 upper(step.title));
    // Drawn after the tab, so the gem lies over the 4 points where they overlap and hides part of
    // the notch.
    diamond.draw(dl, {r.x, r.y + (r.h - kDiamondSize.y) / 2, kDiamondSize.x, kDiamondSize.y}, rgba(TRPalette::magenta),
                 3.2, false, reduceMotion, ui::current().now());
    // The hit area is the shifted rectangle, so it travels with the toast while it slides.
    if (ui::current().dragTapBehavior(ImGui::GetID("training.toast"), r).releasedInside) toast.tap();
}

namespace {

// TRAINING over the sheet's title and its counter.
void drawTrainingHeader(ImDrawList* dl, TRTrainingViewModel& m, ImVec2 origin, float width) {
    kit::fill(dl, {origin.x, origin.y, width, 86}, TRPalette::panel);
    ui::drawText(dl, monoFont(11, Weight::bold), ImVec2(origin.x + 18, origin.y + 18), TRPalette::dim.packed(),
                 "TRAINING");
    const std::string title = m.title();
    ui::drawText(dl, monoFont(23, Weight::bold), ImVec2(origin.x + 18, origin.y + 36), TRPalette::white95.packed(),
                 title);
    const float titleW = ui::measureText(monoFont(23, Weight::bold), title.c_str()).x;
    // The counter follows the measured title 8 points on, and its smaller type starts 8 points
    // lower to sit beside the larger letters.
    drawRoll(dl, monoFont(13, Weight::bold), ImVec2(origin.x + 18 + titleW + 8, origin.y + 44), TRPalette::magenta,
             m.counterRoll());
    dl->AddLine(ImVec2(origin.x, origin.y + 86), ImVec2(origin.x + width, origin.y + 86),
                TRPalette::dim.opacity(0.35f).packed());
}

// A track's title, a rule, and its counter at the trailing edge.
void drawTrackHead(ImDrawList* dl, TRTrainingViewModel& m, const TRTraining::Track& track, float inner) {
    ImGui::SetCursorPosX(18);
    const ui::Rect head = kit::placeAtCursor(ImVec2(inner, 16));
    ui::drawText(dl, monoFont(11, Weight::bold), head.min(), TRPalette::magenta.packed(), upper(track.title));
    const TRTrainingViewModel::CounterRoll counter = m.trackCounterRoll(track);
    // The column is measured from the new text, so the counter ends flush with the trailing edge
    // once its roll is over. The rule stops 8 points short of it.
    const float cw = ui::measureText(monoFont(10, Weight::bold), counter.to.c_str()).x;
    const float tw = ui::measureText(monoFont(11, Weight::bold), upper(track.title).c_str()).x + 2 * 14;
    dl->AddLine(ImVec2(head.x + tw + 8, head.y + 8), ImVec2(head.x + head.w - cw - 8, head.y + 8),
                TRPalette::dim.opacity(0.25f).packed());
    drawRoll(dl, monoFont(10, Weight::bold), ImVec2(head.x + head.w - cw, head.y + 1), TRPalette::dim, counter);
    ImGui::Dummy(ImVec2(0, 12));
}

// FOUND and the version slide in from the trailing edge as they fade in.
void drawFound(ImDrawList* dl, const ui::Rect& row, const std::string& found, double checked) {
    const float fw = ui::measureText(monoFont(11, Weight::bold), found.c_str()).x;
    const float lw = ui::measureText(monoFont(8, Weight::bold), "FOUND").x + 1.5f * 5;
    // At 0 the shift is the wider text plus the 8-point margin, which puts that text's left edge
    // exactly on the row's right edge. With widths 40 and 30 it starts at 48, is 24 halfway and
    // ends at 0.
    const float shift = static_cast<float>(1 - checked) * (std::max(fw, lw) + 8);
    const float alpha = static_cast<float>(std::clamp(checked, 0.0, 1.0));
    // Clipping to the row cuts off the part of the texts that has not yet slid in.
    dl->PushClipRect(row.min(), row.max(), true);
    ui::drawText(dl, monoFont(8, Weight::bold), ImVec2(row.x + row.w - 8 - lw + shift, row.y + 8),
                 TRPalette::dim.opacity(alpha).packed(), "FOUND");
    ui::drawText(dl, monoFont(11, Weight::bold), ImVec2(row.x + row.w - 8 - fw + shift, row.y + 20),
                 TRPalette::magenta.opacity(alpha).packed(), found);
    dl->PopClipRect();
}

// A goal: its check, title and line, lit while it has the focus.
void drawStepRow(ImDrawList* dl, TRTrainingViewModel& m, const TRTraining::Step& step, float inner) {
    ImGui::SetCursorPosX(18);
    const double checked = m.checkProgress(step.id);
    const ui::Rect row = kit::placeAtCursor(ImVec2(inner, 58));
    if (const double focus = m.focusOpacity(step.id); focus > 0)
        kit::fill(dl, row, TRPalette::magenta.opacity(0.12f * static_cast<float>(focus)));
    // The request is used up by the row it names, which is brought to the middle of the list. Left
    // set, it would pull the list back in each frame and the user could not scroll away.
    if (m.scrollTarget == step.id) {
        ImGui::SetScrollHereY(0.5f);
        m.scrollTarget.reset();
    }
    // The check, the title's colour and the version all take the same progress value, so they
    // change in step.
    drawCheck(dl, ImVec2(row.x + 8, row.y + 6), checked);
    ui::drawText(dl, brandFont(16, Weight::semibold), ImVec2(row.x + 42, row.y + 6),
                 mix(TRPalette::dim, TRPalette::white95, checked).packed(), step.title);
    ui::drawText(dl, brandFont(14, Weight::regular), ImVec2(row.x + 42, row.y + 28), TRPalette::dim.packed(),
                 step.line);
    // The version waits for the check to start, so a goal that is done but not yet played for does
    // not give itself away. A done goal without any known version shows just its check.
    if (checked > 0)
        if (const std::optional<std::string> found = m.store().foundVersion(step.id))
            drawFound(dl, row, *found, checked);
    ImGui::Dummy(ImVec2(0, 4));
}

// The goals, in a scrolling list that starts the catch-up when it comes on screen.
void drawGoals(TRTrainingViewModel& m, float width, float height) {
    ImGui::SetCursorPos(ImVec2(0, 87));
    // The list fills what the header and the button leave: it starts at 87, below the 86-point
    // header and its line, and ends 76 above the bottom, 18 points clear of the DONE button.
    ImGui::BeginChild("training.list", ImVec2(width, height - 87 - 76), false, ImGuiWindowFlags_NoBackground);
    ui::viewLifetime("training.catchup", [&m] { m.appear(); });
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The rows are inset by 18 on each side, matching the cursor position that each head and row
    // sets for itself.
    const float inner = width - 36;
    ImGui::Dummy(ImVec2(0, 18));
    for (const TRTraining::Track& track : m.store().tracks()) {
        drawTrackHead(dl, m, track, inner);
        for (const TRTraining::Step& step : track.steps) drawStepRow(dl, m, step, inner);
        ImGui::Dummy(ImVec2(0, 26));
    }
    ImGui::EndChild();
}

}  // namespace

void drawTrainingSheet(TRTrainingViewModel& m) {
    // Advances the animations once per frame, before the header and rows read them, so that they
    // all draw the same moment.
    m.stepAnimations();
    // Another frame is asked for only while something moves; a settled sheet requests none here.
    if (m.isAnimating()) ui::current().requestRedraw();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth();
    const float height = ImGui::GetWindowHeight();
    // Painted first, since the header and the goals are drawn over it.
    kit::fill(dl, {origin.x, origin.y, width, height}, TRPalette::background);
    drawTrainingHeader(dl, m, origin, width);
    drawGoals(m, width, height);

    // Placed from the bottom edge: 58 up with a height of 40 leaves 18 points below the button,
    // the same as at its sides.
    ImGui::SetCursorPos(ImVec2(18, height - 58));
    ImGui::PushItemWidth(width - 36);
    ImGui::BeginGroup();
    const TRToolButtonStyle done{true, TRPalette::magenta, false};
    // Closing only clears the store's flag, the same one that dismissTab sets to open the sheet.
    if (done.button("training.done", "DONE", ImVec2(width - 36, 40), monoFont(15, Weight::bold)))
        m.store().showing = false;
    ImGui::EndGroup();
    ImGui::PopItemWidth();
}

}  // namespace tavrel
