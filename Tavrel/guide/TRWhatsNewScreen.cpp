// Reads the sheet's model and calls its actions; everything it decides is in TRWhatsNewModel.
#include "Tavrel/guide/TRWhatsNewScreen.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/Presenters.h"

namespace tavrel {

namespace {

// The fallback after the switch covers a value outside the enum.
Color kindColor(TRWhatsNew::Item::Kind kind) {
    switch (kind) {
        case TRWhatsNew::Item::Kind::new_: return TRPalette::magenta;
        case TRWhatsNew::Item::Kind::better: return TRPalette::text;
        case TRWhatsNew::Item::Kind::fixed: return TRPalette::dim;
    }
    return TRPalette::dim;
}

// WHAT'S NEW over the release's title and date.
void drawWhatsNewHeader(ImDrawList* dl, TRWhatsNewModel& m, ImVec2 o, float width) {
    kit::fill(dl, {o.x, o.y, width, 86}, TRPalette::panel);
    ui::drawText(dl, monoFont(11, Weight::bold), ImVec2(o.x + 18, o.y + 18), TRPalette::dim.packed(), "WHAT'S NEW");
    const std::string title = m.title();
    ui::drawText(dl, monoFont(23, Weight::bold), ImVec2(o.x + 18, o.y + 36), TRPalette::bright.packed(), title);
    // The title's width places the date 8 points after it. The date also starts 11 points lower,
    // so both end at nearly the same height: 47 + 11 = 58 against 36 + 23 = 59.
    const float tw = ui::measureText(monoFont(23, Weight::bold), title.c_str()).x;
    ui::drawText(dl, monoFont(11, Weight::regular), ImVec2(o.x + 18 + tw + 8, o.y + 47), TRPalette::dim.packed(),
                 m.release().date);
    dl->AddLine(ImVec2(o.x, o.y + 86), ImVec2(o.x + width, o.y + 86), TRPalette::dim.opacity(0.35f).packed());
}

// The headline, then each item under its coloured tag.
void drawReleaseNotes(ImDrawList* dl, const TRWhatsNew::Release& release) {
    // Item text is indented by 19 to clear the 9-point square, so it wraps 19 short of the full
    // width. The headline has no indent and adds the 19 back.
    const float wrap = ImGui::GetContentRegionAvail().x - 19;
    const Font headline = brandFont(19, Weight::semibold), body = brandFont(16, Weight::regular);
    const ImVec2 h = ui::measureText(headline, release.headline.c_str(), nullptr, wrap + 19);
    dl->AddText(headline.face, headline.size, ImGui::GetCursorScreenPos(), TRPalette::bright.packed(),
                release.headline.c_str(), release.headline.c_str() + release.headline.size(), wrap + 19);
    // Drawing into the draw list does not move ImGui's cursor, so this reserves the headline's
    // height and a gap of 14. Without it the first item would be drawn over the headline.
    ImGui::Dummy(ImVec2(0, h.y + 14));
    for (const TRWhatsNew::Item& item : release.items) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const Color c = kindColor(item.kind);
        kit::fill(dl, {at.x, at.y + 6, 9, 9}, c);
        ui::drawText(dl, monoFont(9, Weight::bold), ImVec2(at.x + 19, at.y), c.packed(), tagText(item.kind));
        // Must be measured with the same font and wrap width as the drawing below, or the reserved
        // height would not match the text.
        const ImVec2 t = ui::measureText(body, item.text.c_str(), nullptr, wrap);
        dl->AddText(body.face, body.size, ImVec2(at.x + 19, at.y + 13), TRPalette::bright.packed(), item.text.c_str(),
                    item.text.c_str() + item.text.size(), wrap);
        // 13 for the tag's line, the wrapped text, then a gap of 10: text 40 high takes 63. These
        // heights also give the body its scroll range.
        ImGui::Dummy(ImVec2(0, 13 + t.y + 10));
    }
}

// Carries the row's taps back to drawContent(), which acts on them once drawing is over.
struct LinkTaps {
    bool open = false, share = false;
};

// The link button, then 8 points on, SHARE, and what sharing said under them.
LinkTaps drawLinkRow(ImDrawList* dl, TRWhatsNewModel& m) {
    ImGui::Dummy(ImVec2(0, 4));
    const TRToolButtonStyle style{false, TRPalette::magenta, false};
    LinkTaps taps;
    taps.open = style.button("whatsnew.link", m.release().linkLabel, ImVec2(160, 40), monoFont(15, Weight::bold));
    ImGui::SameLine(0, 8);
    taps.share = style.button("whatsnew.share", "SHARE", ImVec2(104, 40), monoFont(15, Weight::bold));
    if (!m.shareMessage().empty())
        ui::drawText(dl, monoFont(11, Weight::regular), ImGui::GetCursorScreenPos(), TRPalette::dim.packed(),
                     m.shareMessage());
    return taps;
}

void drawContent(TRWhatsNewModel& m) {
    // Refers into the store's pending release, which gotIt() resets. GOT IT is therefore handled
    // last, after the final use of this reference.
    const TRWhatsNew::Release& release = m.release();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    const float width = ImGui::GetWindowWidth(), height = ImGui::GetWindowHeight();
    kit::fill(dl, {o.x, o.y, width, height}, TRPalette::background);
    drawWhatsNewHeader(dl, m, o, width);

    // 104 is the header's 86 plus a margin of 18.
    ImGui::SetCursorPos(ImVec2(18, 104));
    // The 76 kept free at the bottom is the 40-point button with 18 above and below. In a window
    // 600 high the body runs from 104 to 524, and whatsNewGotItRect() places the button from 542
    // to 582 in a card of that height.
    ImGui::BeginChild("whatsnew.body", ImVec2(width - 36, height - 104 - 76), false, ImGuiWindowFlags_NoBackground);
    // Fetched again because the child is now the current window: its own draw list is clipped to
    // the body, while dl belongs to the sheet.
    ImDrawList* bdl = ImGui::GetWindowDrawList();
    drawReleaseNotes(bdl, release);
    // A release without a link gives an empty LinkTaps, so neither action below fires.
    const LinkTaps link = m.showsLink() ? drawLinkRow(bdl, m) : LinkTaps{};
    // ImGui requires EndChild() after each BeginChild(), whatever that returned.
    ImGui::EndChild();
    // Submitted on each frame while the release has a link; SHARE itself only raises the flag
    // passed here.
    if (m.showsLink())
        ui::confirmationDialog(
            "whatsnew.share.card", m.linkShareFlag(), *release.link,
            {{.label = "Open", .role = ui::AlertButton::Role::normal, .action = [&m] { m.openLink(); }},
             {.label = "Copy link", .role = ui::AlertButton::Role::normal, .action = [&m] { m.copyLink(); }},
             {.label = "Cancel", .role = ui::AlertButton::Role::cancel, .action = {}}});
    // One action per frame, after drawing.
    if (link.open) m.openLink();
    if (link.share) m.shareLink();

    // The rectangle is in screen coordinates, hence SetCursorScreenPos and not the window-relative
    // SetCursorPos used for the body.
    const ui::Rect got = whatsNewGotItRect(ImGui::GetIO().DisplaySize);
    ImGui::SetCursorScreenPos(got.min());
    const TRToolButtonStyle style{true, TRPalette::magenta, false};
    if (style.button("whatsnew.gotit", "GOT IT", ImVec2(got.w, got.h), monoFont(15, Weight::bold))) m.gotIt();
}

}  // namespace

// Derived from the display size alone, so it can be called outside a frame of the sheet. The 58 is
// the button's height of 40 plus the bottom margin of 18.
ui::Rect whatsNewGotItRect(ImVec2 display) {
    const ui::Rect card = ui::sheetCard(display);
    return {card.x + 18, card.y + card.h - 58, card.w - 36, 40};
}

void presentWhatsNew(const char* sheetId, TRWhatsNewModel& m) {
    // The scrim and Escape close it through closed(); GOT IT clears the item itself. The sheet's
    // dismissal runs once however it goes, the window closing or the app quitting included, and
    // closed() records the version unless that already happened.
    ui::sheet(
        sheetId, ui::Presented{[&m] { return m.isShown(); }, [&m] { m.closed(); }}, [&m] { drawContent(m); },
        [&m] { m.closed(); });
}

}  // namespace tavrel
