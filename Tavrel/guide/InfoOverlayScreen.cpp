// Reads the overlay's model and calls its actions; everything it decides is in InfoOverlayModel.
#include "Tavrel/guide/InfoOverlayScreen.h"

#include <imgui.h>

#include <algorithm>

#include "Tavrel/guide/GuideDrawing.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

bool tapped(const char* id, const ui::Rect& r) {
    return ui::current().dragTapBehavior(ImGui::GetID(id), r).releasedInside;
}

void drawLogo(ImDrawList* dl, ImVec2 at) {
    // A vertical gradient: the ink's bounds take magenta at the bottom and pink at the top.
    const Font font = labelFont(34);
    const int first = dl->VtxBuffer.Size;
    ui::drawText(dl, font, at, IM_COL32_WHITE, "TAVREL");
    const ImVec2 size = ui::measureText(font, "TAVREL");
    for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& v = dl->VtxBuffer[i];
        const float t = std::clamp((v.pos.y - at.y) / std::max(size.y, 1.0f), 0.0f, 1.0f);
        const Color top = TRPalette::pinkLight, bottom = TRPalette::magenta;
        v.col =
            Color::rgb(top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t)
                .packed();
    }
}

using L = InfoOverlayLayout;

// The logo or the back button and the page's title, then the close button; whether the close
// button was tapped.
bool drawHeader(ImDrawList* dl, InfoOverlayModel& m, ImVec2 display, double howTo, bool live, bool howToLive) {
    if (howTo > 0) {
        const int first = dl->VtxBuffer.Size;
        const ui::Rect back = L::back();
        ui::drawSymbol(dl, ui::Symbol::chevronLeft, back.center(), 17, TRPalette::text.packed());
        ui::drawText(dl, monoFont(15, Weight::bold), ImVec2(back.x + back.w + 10, L::kMargin + 13),
                     TRPalette::teal.packed(), "HOW IT WORKS");
        guide::fadeVertices(dl, first, howTo);
        if (howToLive && tapped("info.back", back)) m.back();
    }
    if (howTo < 1) {
        const int first = dl->VtxBuffer.Size;
        drawLogo(dl, ImVec2(L::kMargin, L::kMargin));
        guide::fadeVertices(dl, first, 1 - howTo);
    }
    const ui::Rect close = L::close(display);
    ui::drawTextCentered(dl, systemFont(28, Weight::regular), close.center(), TRPalette::dim.packed(), "\u00D7");
    return live && tapped("info.close", close);
}

// The menu page: its rows, the caption and a link's error, faded as the page turns; whether a
// row was tapped.
bool drawMenu(ImDrawList* dl, InfoOverlayModel& m, ImVec2 display, double howTo, bool menuLive) {
    bool rowTapped = false;
    const int first = dl->VtxBuffer.Size;
    const auto rows = m.rows();
    constexpr InfoOverlayModel::RowAction actions[] = {
        InfoOverlayModel::RowAction::howItWorks, InfoOverlayModel::RowAction::training,
        InfoOverlayModel::RowAction::whatsNew, InfoOverlayModel::RowAction::discord};
    ui::Rect last{};
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const ui::Rect r = L::row(i, display);
        last = r;
        kit::fill(dl, {r.x, r.y + 12, 4, 34}, rows[static_cast<std::size_t>(i)].bar);
        ui::drawText(dl, monoFont(15, Weight::semibold), ImVec2(r.x + 14, r.y + 12), TRPalette::bright.packed(),
                     rows[static_cast<std::size_t>(i)].title);
        ui::drawText(dl, monoFont(10, Weight::regular), ImVec2(r.x + 14, r.y + 33), TRPalette::dim.packed(),
                     rows[static_cast<std::size_t>(i)].line);
        ImGui::PushID(i);
        // One row per frame: its action may close the overlay or turn the page.
        if (menuLive && !rowTapped && tapped("info.row", r)) {
            rowTapped = true;
            m.tapRow(actions[i]);
        }
        ImGui::PopID();
    }
    const std::string caption = m.caption();
    ui::drawTextCentered(dl, monoFont(10, Weight::regular), ImVec2(display.x / 2, last.y + last.h + 24),
                         TRPalette::dim.packed(), caption.c_str());
    if (m.linkError())
        ui::drawText(dl, monoFont(10, Weight::regular), ImVec2(L::kMargin, last.y + last.h + 44),
                     TRPalette::red.packed(), *m.linkError());
    guide::fadeVertices(dl, first, 1 - howTo);
    return rowTapped;
}

// The "how it works" page: its sections in a scrolling child from `top` down.
void drawHowTo(const InfoOverlayModel& m, ImVec2 display, float top, double howTo, bool howToLive) {
    ImGui::SetCursorPos(ImVec2(L::kMargin, top));
    ImGui::BeginChild("info.howto", ImVec2(display.x - 2 * L::kMargin, display.y - top - L::kMargin), false,
                      ImGuiWindowFlags_NoBackground | (howToLive ? 0 : ImGuiWindowFlags_NoInputs));
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    const float wrap = ImGui::GetContentRegionAvail().x;
    for (const auto& section : InfoOverlayModel::sections()) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ui::drawText(cdl, monoFont(12, Weight::bold), at, TRPalette::tealLight.packed(), section.title);
        ImGui::Dummy(ImVec2(0, 18));
        for (const std::string& line : section.lines) {
            const Font f = monoFont(12, Weight::regular);
            const ImVec2 size = ui::measureText(f, line.c_str(), nullptr, wrap);
            cdl->AddText(f.face, f.size, ImGui::GetCursorScreenPos(), TRPalette::bright.packed(), line.c_str(),
                         line.c_str() + line.size(), wrap);
            ImGui::Dummy(ImVec2(0, size.y + 4));
        }
        ImGui::Dummy(ImVec2(0, 16));
    }
    ImGui::Dummy(ImVec2(0, 24));
    // The child's own list, scroll bar included, fades with the page and the overlay.
    guide::fadeVertices(cdl, 0, howTo * m.opacity());
    ImGui::EndChild();
}

}  // namespace

void drawInfoOverlay(InfoOverlayModel& m) {
    if (!m.isVisible()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A closing overlay only fades out: it takes no taps. Each page is drawn while it shows at
    // all; only the page it is turning to takes taps.
    const bool live = m.isShown();
    const double howTo = m.howToProgress();
    const bool menuLive = live && !m.showingHowTo(), howToLive = live && m.showingHowTo();
    if (m.isAnimating()) ui::current().requestRedraw();
    if (live) ui::current().beginModalLayer();
    ui::beginFilling(routes::kInfoOverlay, TRPalette::background.opacity(0.98f),
                     ImGuiWindowFlags_NoScrollbar | (live ? 0 : ImGuiWindowFlags_NoInputs));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    bool closeNow = drawHeader(dl, m, display, howTo, live, howToLive);
    const float top = L::kMargin + L::kHeaderHeight + 18;
    const bool rowTapped = howTo < 1 && drawMenu(dl, m, display, howTo, menuLive);
    if (howTo > 0) drawHowTo(m, display, top, howTo, howToLive);
    // A tap on the dimmed background closes it: presses go to the first control drawn that holds
    // them, so the scrim, drawn last, gets only those no part of the page took.
    if (howToLive) tapped("info.page", {L::kMargin, top, display.x - 2 * L::kMargin, display.y - top});
    if (live && !rowTapped) closeNow |= tapped("info.scrim", {0, 0, display.x, display.y});
    // Escape closes it from either page, as it closes every sheet.
    if (live && !rowTapped) closeNow |= ui::current().takeEscape();
    guide::fadeVertices(dl, 0, m.opacity());
    ImGui::End();
    if (live) ui::current().endModalLayer();
    if (closeNow) m.close();
}

}  // namespace tavrel
