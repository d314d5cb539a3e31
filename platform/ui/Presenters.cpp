/*
 * Draws modal cards in immediate mode: a caller repeats the call each frame, and the card shows
 * while its flag or item is set. Sheets and popovers differ in placement and scrim and share
 * dismissableCard(), which ties onDismiss to a lifetime kept in the UiContext. Alerts and
 * confirmation dialogs lay out their own buttons and run the chosen action after their layer has
 * ended. They all draw between beginLayer() and endLayer(), and take their colours and fonts from
 * one shared style.
 */
#include "platform/ui/Presenters.h"

#include <algorithm>

#include <imgui_internal.h>

#include "platform/ui/UiContext.h"

namespace tavrel::ui {

// [SECTION] Style
// [SECTION] Layers
// [SECTION] Presenters

namespace {
// Read afresh at each draw, so a new style shows from the next presenter drawn.
PresenterStyle gStyle;

// [SECTION] Layers

// One modal layer: a window-filling, topmost ImGui window with a scrim, and a card inside it.
ImVec4 vec(Color c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Pair with endLayer(). The window is brought to the front on every call, so of two layers drawn
// in one frame the later one ends on top.
void beginLayer(const char* id, Color scrim) {
    UiContext& ui = current();
    ui.beginModalLayer();
    beginFilling(id, scrim, ImGuiWindowFlags_None);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

// Whether a press outside `card` was tapped on the layer this frame.
bool outsideTapped(const char* id, const Rect& card) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The whole viewport is the touch area, and where the press began decides: a press that starts
    // on the card does not count as outside. Call it between endCard() and endLayer(), since
    // GetID() hashes with the current window's ID stack.
    const DragTap t = current().dragTapBehavior(ImGui::GetID(id), Rect{vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y});
    return t.tapped && !card.contains(t.pressPos);
}

void endLayer() {
    ImGui::End();
    current().endModalLayer();
}

void beginCard(const Rect& card) {
    ImGui::SetCursorScreenPos(card.min());
    ImGui::PushStyleColor(ImGuiCol_ChildBg, vec(gStyle.card));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##card", ImVec2(card.w, card.h), false);
    // BeginChild() has already used both values, so popping here keeps them from reaching the
    // card's content.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void endCard() { ImGui::EndChild(); }

void dismiss(bool* isPresented, const std::function<void()>& then) {
    *isPresented = false;
    // The flag is cleared first, so an action that sets it again keeps the presentation up.
    if (then) then();
}

// `content` on a card of its own layer while `presented` shows; a tap outside the card or Escape
// closes it. `onDismiss` runs once however it closes (see UiContext::lifetime).
void dismissableCard(const char* id, const Presented& presented, const Rect& card, Color scrim, bool outlined,
                     const std::function<void()>& content, const std::function<void()>& onDismiss) {
    UiContext& ui = current();
    // The key is made in the caller's ID scope before any layer opens, so a hidden frame finds the
    // same lifetime that a shown frame started.
    ImGui::PushID(id);
    const ControlId key = ImGui::GetID("##presentation");
    ImGui::PopID();
    if (!presented.isShown()) {
        // Cleared since the last frame (a success, the caller's own button): dismissed now.
        ui.endLifetime(key);
        return;
    }
    ui.lifetime(key, {}, onDismiss);
    ImGui::PushID(id);
    beginLayer(id, scrim);
    if (outlined)
        ImGui::GetWindowDrawList()->AddRect(ImVec2(card.x - 1, card.y - 1),
                                            ImVec2(card.x + card.w + 1, card.y + card.h + 1),
                                            gStyle.dim.opacity(0.3f).packed());
    beginCard(card);
    content();
    endCard();
    const bool outside = outsideTapped("##outside", card);
    endLayer();
    ImGui::PopID();
    // Presentations inside the content took Escape first, so it closes only the topmost.
    const bool escape = ui.takeEscape();
    // Asked again because the content may have closed the presentation itself, in which case
    // close() is not called a second time.
    if (presented.isShown() && (outside || escape)) presented.close();
    // Ends the lifetime in the frame that closed the card, without waiting for the next call to
    // notice.
    if (!presented.isShown()) ui.endLifetime(key);
}

Presented flagPresented(bool* isPresented) {
    // Both functions hold the pointer, not the value, so the flag must outlive the Presented.
    return {[isPresented] { return *isPresented; }, [isPresented] { *isPresented = false; }};
}

// A plain text button of the presenters; returns whether it was tapped.
bool layerButton(const char* id, const Rect& r, const std::string& label, Color color) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const DragTap t = current().dragTapBehavior(ImGui::GetID(id), r);
    if (t.pressed) dl->AddRectFilled(r.min(), r.max(), gStyle.dim.opacity(0.2f).packed());
    dl->AddRect(r.min(), r.max(), gStyle.dim.opacity(0.3f).packed());
    drawTextCentered(dl, gStyle.body, r.center(), color.packed(), label.c_str());
    return t.releasedInside;
}

Color buttonColor(AlertButton::Role role) {
    return role == AlertButton::Role::destructive ? gStyle.destructive
           : role == AlertButton::Role::cancel    ? gStyle.dim
                                                  : gStyle.accent;
}

// Points into the caller's vector: the first button with the cancel role, or null when there is
// none.
const AlertButton* cancelButton(const std::vector<AlertButton>& buttons) {
    for (const AlertButton& b : buttons)
        if (b.role == AlertButton::Role::cancel) return &b;
    return nullptr;
}

}  // namespace

// [SECTION] Style

void setPresenterStyle(const PresenterStyle& style) { gStyle = style; }
const PresenterStyle& presenterStyle() { return gStyle; }

// [SECTION] Presenters

Rect popoverPlacement(const Rect& anchor, ImVec2 ideal, ImVec2 display) {
    // Cutting the size to the display first keeps display.x - w from going negative, which
    // std::clamp needs for its upper bound. For an 800-wide display, a 200-wide card and an anchor
    // at x 700, 80 wide, the centred x of 640 is clamped to 600.
    const float w = std::min(ideal.x, display.x), h = std::min(ideal.y, display.y);
    float x = std::clamp(anchor.x + anchor.w * 0.5f - w * 0.5f, 0.0f, display.x - w);
    float y;
    // On a 600-high display, a 150-high card under an anchor at y 500, 30 high, would end at 680,
    // so it goes above, at 350. When neither side has room it sits on the bottom edge and may
    // cover the anchor.
    if (anchor.y + anchor.h + h <= display.y)
        y = anchor.y + anchor.h;
    else if (anchor.y - h >= 0)
        y = anchor.y - h;
    else
        y = std::clamp(display.y - h, 0.0f, display.y);
    return Rect{x, y, w, h};
}

Rect sheetCard(ImVec2 display, SheetDetent detent) {
    const float large = display.y * 0.92f;
    // On 800 x 600 the large card is 640 x 552 at (80, 48). A detent of 300 puts the top at y 300;
    // one of 700 is cut to 552.
    const float w = std::min(display.x, 640.0f), h = detent.height > 0 ? std::min(detent.height, large) : large;
    return Rect{(display.x - w) * 0.5f, display.y - h, w, h};
}

void sheet(const char* id, const Presented& presented, const std::function<void()>& content,
           const std::function<void()>& onDismiss, SheetDetent detent) {
    dismissableCard(id, presented, sheetCard(ImGui::GetIO().DisplaySize, detent), gStyle.scrim, false, content,
                    onDismiss);
}

void sheet(const char* id, bool* isPresented, const std::function<void()>& content,
           const std::function<void()>& onDismiss, SheetDetent detent) {
    sheet(id, flagPresented(isPresented), content, onDismiss, detent);
}

void popover(const char* id, const Presented& presented, const Rect& anchor, ImVec2 idealSize,
             const std::function<void()>& content, const std::function<void()>& onDismiss) {
    // With no scrim to set the card off from the window, the popover gets an outline instead.
    dismissableCard(id, presented, popoverPlacement(anchor, idealSize, ImGui::GetIO().DisplaySize), kClear, true,
                    content, onDismiss);
}

void popover(const char* id, bool* isPresented, const Rect& anchor, ImVec2 idealSize,
             const std::function<void()>& content, const std::function<void()>& onDismiss) {
    popover(id, flagPresented(isPresented), anchor, idealSize, content, onDismiss);
}

void alert(const char* id, bool* isPresented, const std::string& title, const std::string& message,
           const std::vector<AlertButton>& buttons) {
    if (!*isPresented) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float w = std::min(300.0f, display.x);
    // Leaves 16 points on each side. Measuring and drawing must use the same wrap width, or the
    // text would not fit the height reserved for it.
    const float textW = w - 32.0f;
    const float titleH = measureText(gStyle.title, title.c_str(), nullptr, textW).y;
    const float messageH = message.empty() ? 0.0f : measureText(gStyle.body, message.c_str(), nullptr, textW).y;
    const bool stacked = buttons.size() > 2;
    const float buttonsH = stacked ? 44.0f * buttons.size() : 44.0f;
    // A 20-high title and a 34-high message with one row of buttons give 16 + 20 + 8 + 34 + 16 +
    // 44 = 138. The message's offset of 24 + titleH below repeats the first terms, so change them
    // together.
    const float h = 16 + titleH + 8 + messageH + 16 + buttonsH;
    const Rect card{(display.x - w) * 0.5f, (display.y - h) * 0.5f, w, h};
    ImGui::PushID(id);
    beginLayer(id, gStyle.scrim);
    beginCard(card);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(gStyle.title.face, gStyle.title.size, ImVec2(card.x + 16, card.y + 16), gStyle.text.packed(),
                title.c_str(), nullptr, textW);
    if (!message.empty())
        dl->AddText(gStyle.body.face, gStyle.body.size, ImVec2(card.x + 16, card.y + 24 + titleH), gStyle.dim.packed(),
                    message.c_str(), nullptr, textW);
    const AlertButton* chosen = nullptr;
    const float top = card.y + h - buttonsH;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Two buttons share one row, each 150 wide on a 300-wide card; one button, or each of
        // three or more, takes the full width.
        const float bw = stacked || buttons.size() == 1 ? w : w / 2;
        const Rect r = stacked ? Rect{card.x, top + 44.0f * i, w, 44} : Rect{card.x + bw * i, top, bw, 44};
        // All buttons use the id "##b", so the index is what tells them apart, even when labels
        // repeat.
        ImGui::PushID(static_cast<int>(i));
        if (layerButton("##b", r, buttons[i].label, buttonColor(buttons[i].role))) chosen = &buttons[i];
        ImGui::PopID();
    }
    endCard();
    endLayer();
    ImGui::PopID();
    // With no cancel button Escape chooses nothing and the alert stays up.
    if (!chosen && current().takeEscape()) chosen = cancelButton(buttons);
    // Runs after the layer and ID scope are closed, so the action starts with the caller's ImGui
    // stacks restored.
    if (chosen) dismiss(isPresented, chosen->action);
}

void confirmationDialog(const char* id, bool* isPresented, const std::string& title,
                        const std::vector<AlertButton>& buttons) {
    if (!*isPresented) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float w = std::min(400.0f, display.x);
    // The 24 is 12 points above and below the title. A 20-high title with three buttons gives 44 +
    // 144 = 188, so on a 600-high display the card starts at y 396, 16 above the bottom edge.
    const float titleH = title.empty() ? 0.0f : measureText(gStyle.body, title.c_str(), nullptr, w - 32).y + 24;
    const float h = titleH + 48.0f * buttons.size();
    const Rect card{(display.x - w) * 0.5f, display.y - h - 16, w, h};
    ImGui::PushID(id);
    beginLayer(id, gStyle.scrim);
    beginCard(card);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!title.empty())
        dl->AddText(gStyle.body.face, gStyle.body.size, ImVec2(card.x + 16, card.y + 12), gStyle.dim.packed(),
                    title.c_str(), nullptr, w - 32);
    const AlertButton* chosen = nullptr;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const Rect r{card.x, card.y + titleH + 48.0f * i, w, 48};
        ImGui::PushID(static_cast<int>(i));
        if (layerButton("##b", r, buttons[i].label, buttonColor(buttons[i].role))) chosen = &buttons[i];
        ImGui::PopID();
    }
    endCard();
    const bool outside = outsideTapped("##outside", card);
    endLayer();
    ImGui::PopID();
    // A tap outside or Escape counts as the cancel button, action included. Unlike in alert(),
    // lacking such a button still closes the dialog, with no action run.
    if (!chosen && (outside || current().takeEscape())) {
        chosen = cancelButton(buttons);
        if (!chosen) dismiss(isPresented, {});
    }
    if (chosen) dismiss(isPresented, chosen->action);
}

}  // namespace tavrel::ui
