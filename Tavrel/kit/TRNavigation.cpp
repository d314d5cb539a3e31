/*
 * Provides a title bar with optional cancel and done buttons, a scroll region keyed by a content
 * version, and a wrapper that reserves room for an error message below its content. The bar
 * measures its labels, gets its rectangles from navigationBarLayout and reports the pressed button
 * to the caller instead of acting on it. beginScrollView and endScrollView must be called in
 * pairs.
 */
#include "Tavrel/kit/TRNavigation.h"

#include <algorithm>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {
constexpr float kButtonPadding = 16.0f;
constexpr float kMinButton = 44.0f;
constexpr float kCaptionSize = 12.0f;
constexpr float kInsetPadding = 8.0f;

Font barFont(bool bold) { return systemFont(17, bold ? Weight::semibold : Weight::regular); }
}  // namespace

NavigationBarLayout navigationBarLayout(float width, float cancelLabelWidth, float doneLabelWidth) {
    NavigationBarLayout l;
    const float h = TRNavigationBar::kHeight;
    // A label width of 0 means no button and takes no room. Otherwise 16 points go on each side
    // with a minimum of 44: a label of 40 gives 72, one of 5 gives 44.
    const float cancelW = cancelLabelWidth > 0 ? std::max(kMinButton, cancelLabelWidth + 2 * kButtonPadding) : 0;
    const float doneW = doneLabelWidth > 0 ? std::max(kMinButton, doneLabelWidth + 2 * kButtonPadding) : 0;
    l.cancel = {0, 0, cancelW, h};
    l.done = {width - doneW, 0, doneW, h};
    // Centred on the bar, as wide as the wider button leaves on both sides.
    const float side = std::max(cancelW, doneW);
    // With width 390 and buttons of 80 and 72, the title runs from 80 to 310. Buttons that meet in
    // the middle leave it a width of 0 rather than a negative one.
    l.title = {side, 0, std::max(0.0f, width - 2 * side), h};
    return l;
}

TRNavigationBar::Action TRNavigationBar::place(const char* id) const {
    ImGui::PushID(id);
    const ui::Rect bar = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, kHeight));
    const Font plain = barFont(false), bold = barFont(true);
    const float cancelW = cancel ? ui::measureText(plain, cancel->c_str()).x : 0;
    const float doneW = done ? ui::measureText(bold, done->c_str()).x : 0;
    NavigationBarLayout l = navigationBarLayout(bar.w, cancelW, doneW);
    auto at = [&](ui::Rect r) { return ui::Rect{bar.x + r.x, bar.y + r.y, r.w, r.h}; };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Action action = Action::none;
    auto button = [&](const char* key, const std::optional<std::string>& label, ui::Rect r, Font font, Action a) {
        // An absent button claims no gesture and draws nothing.
        if (!label) return;
        const ui::DragTap t = ui::current().dragTapBehavior(ImGui::GetID(key), r);
        if (t.releasedInside) action = a;
        const Color c = TRPalette::accent.opacity(t.pressed ? 0.5f : 1.0f);
        ui::drawTextCentered(dl, font, r.center(), c.packed(), label->c_str());
    };
    button("cancel", cancel, at(l.cancel), plain, Action::cancel);
    button("done", done, at(l.done), bold, Action::done);
    const ui::Rect title = at(l.title);
    // A title longer than its space is cut here instead of running under the buttons.
    ImGui::PushClipRect(title.min(), title.max(), true);
    ui::drawTextCentered(dl, bold, title.center(), TRPalette::bright.packed(), this->title.c_str());
    ImGui::PopClipRect();
    dl->AddLine(ImVec2(bar.x, bar.y + bar.h - 0.5f), ImVec2(bar.x + bar.w, bar.y + bar.h - 0.5f),
                TRPalette::dim.opacity(0.3f).packed());
    ImGui::PopID();
    return action;
}

void beginScrollView(const char* id, long long version, ImVec2 size) {
    // Everything inside is keyed under the version, so a new one is new content.
    ImGui::PushID(static_cast<int>(version));
    // PushID takes an int, so the version goes in as two halves; versions that differ only in
    // their upper 32 bits still get separate IDs.
    ImGui::PushID(static_cast<int>(version >> 32));
    ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoBackground);
}

void endScrollView() {
    // ImGui requires EndChild whatever BeginChild returned. The two pops match the two halves of
    // the version.
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::PopID();
}

float errorInsetHeight(const std::optional<std::string>& message, float width) {
    if (!message) return 0;
    // Font and wrap width must match those withErrorInset draws with, or the reserved height will
    // not fit the text. A width of 300 wraps at 284.
    const float wrap = std::max(1.0f, width - 2 * kInsetPadding);
    return ui::measureText(systemFont(kCaptionSize, Weight::regular), message->c_str(), nullptr, wrap).y +
           2 * kInsetPadding;
}

void withErrorInset(const char* id, const std::optional<std::string>& message, const std::function<void()>& content) {
    ImGui::PushID(id);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float inset = errorInsetHeight(message, avail.x);
    // Kept at 1 or more because ImGui reads a child height of 0 or less as relative to the
    // remaining space, which would take the message's room.
    ImGui::BeginChild("content", ImVec2(avail.x, std::max(1.0f, avail.y - inset)), false,
                      ImGuiWindowFlags_NoBackground);
    content();
    ImGui::EndChild();
    if (message) {
        const ui::Rect r = kit::placeAtCursor(ImVec2(avail.x, inset));
        const Font font = systemFont(kCaptionSize, Weight::regular);
        const float wrap = std::max(1.0f, r.w - 2 * kInsetPadding);
        const ImVec2 size = ui::measureText(font, message->c_str(), nullptr, wrap);
        // The text block is centred as a whole; wrapped lines are left-aligned within it.
        ImGui::GetWindowDrawList()->AddText(font.face, font.size,
                                            ImVec2(r.x + (r.w - size.x) * 0.5f, r.y + kInsetPadding),
                                            TRPalette::red.packed(), message->c_str(), nullptr, wrap);
    }
    ImGui::PopID();
}

}  // namespace tavrel
