/*
 * Draws a list row whose content slides left to uncover one action button. Each frame loads the
 * swipe state from the UI context, lets swipeBehavior advance it, stores it back and draws from
 * the new offset. The resulting actions run last, after drawing.
 */
#include "Tavrel/kit/TRListRow.h"

#include <algorithm>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/Symbols.h"

namespace tavrel {

SwipeOutcome swipeBehavior(SwipeState& s, const ui::DragTap& g, const ui::Rect& row, bool hasSwipe,
                           bool mouseHovering) {
    SwipeOutcome out;
    // The first change of a gesture records where the row stood, so dragging an open row continues
    // from there and a cancel can go back to it.
    if (!g.changes.empty() && !s.tracking) {
        s.tracking = true;
        s.startOffset = s.offset;
    }
    if (hasSwipe && s.tracking && g.pressed && !g.changes.empty()) {
        const float dx = g.changes.back().x - g.pressPos.x;
        // The row never moves right of its closed place nor further left than its own width.
        s.offset = std::clamp(s.startOffset + dx, -row.w, 0.0f);
    }
    if (g.cancelled) {
        s.offset = s.startOffset;
        s.tracking = false;
        return out;
    }
    if (!g.released) return out;
    s.tracking = false;
    // Taps are settled before the swipe thresholds and judged by startOffset, since small
    // movements during the tap may already have shifted offset.
    if (g.tapped) {
        const bool onTrailing = g.pressPos.x >= row.x + row.w - kSwipeButtonWidth;
        if (s.startOffset < 0) {
            out.triggered = onTrailing;
            s.offset = 0;
        } else if (hasSwipe && mouseHovering && g.pressPos.x >= row.x + row.w - kSwipeHandleWidth) {
            s.offset = -kSwipeButtonWidth;
        } else {
            s.offset = 0;
            out.tapped = true;
        }
        return out;
    }
    if (!hasSwipe) return out;
    // Checked before the button threshold, because a full swipe is past that one too. On a
    // 400-point row, -240 or beyond triggers the action, -44 or beyond rests open at -88, and
    // anything less closes.
    if (s.offset <= -row.w * 0.6f) {
        out.triggered = true;
        s.offset = 0;
    } else {
        s.offset = s.offset <= -kSwipeButtonWidth * 0.5f ? -kSwipeButtonWidth : 0.0f;
    }
    return out;
}

bool TRListRow::place(const char* id, const std::function<void(const ui::Rect&)>& content) const {
    ImGui::PushID(id);
    ui::UiContext& ui = ui::current();
    const ui::Rect row = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, minHeight));
    const bool hovering = ImGui::IsMouseHoveringRect(row.min(), row.max());
    SwipeState state{ui.viewValue(ImGui::GetID("offset")), ui.viewFlag(ImGui::GetID("tracking")),
                     ui.viewValue(ImGui::GetID("start"))};
    SwipeOutcome outcome;
    if (!disabled) {
        const ui::DragTap g = ui.dragTapBehavior(ImGui::GetID("row"), row);
        outcome = swipeBehavior(state, g, row, swipe.has_value(), hovering);
    } else {
        // A row disabled in mid-swipe closes and forgets the gesture, so it is closed when enabled
        // again.
        state = {};
    }
    ui.viewValue(ImGui::GetID("offset")) = state.offset;
    ui.viewFlag(ImGui::GetID("tracking")) = state.tracking;
    ui.viewValue(ImGui::GetID("start")) = state.startOffset;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (swipe && state.offset < 0) {
        // The button is only as wide as the uncovered strip; the clip cuts its label until there
        // is room.
        const ui::Rect button{row.x + row.w + state.offset, row.y, -state.offset, row.h};
        kit::fill(dl, button, swipe->destructive ? TRPalette::red : TRPalette::dim);
        ImGui::PushClipRect(button.min(), button.max(), true);
        ui::drawTextCentered(dl, systemFont(15, Weight::regular), button.center(), TRPalette::bright.packed(),
                             swipe->label.c_str());
        ImGui::PopClipRect();
    }
    const ui::Rect moved{row.x + state.offset, row.y, row.w, row.h};
    // The right edge of the clip moves with the content, so content drawn too wide cannot cover
    // the button.
    ImGui::PushClipRect(row.min(), ImVec2(row.x + row.w + std::min(0.0f, state.offset), row.y + row.h), true);
    content(moved);
    // Dimmed over whatever the content drew, however it drew it.
    if (disabled) kit::fill(dl, row, TRPalette::background.opacity(0.6f));
    if (swipe && !disabled && hovering && state.offset == 0)
        ui::drawSymbol(dl, ui::Symbol::chevronLeft,
                       ImVec2(row.x + row.w - kSwipeHandleWidth * 0.5f, row.y + row.h * 0.5f), 12,
                       TRPalette::dim.packed());
    ImGui::PopClipRect();
    dl->AddLine(ImVec2(row.x, row.y + row.h - 0.5f), ImVec2(row.x + row.w, row.y + row.h - 0.5f),
                TRPalette::dim.opacity(0.2f).packed());
    ImGui::PopID();
    // Run after the ID stack is restored. A frame sets triggered or tapped, never both.
    if (outcome.triggered && swipe && swipe->action) swipe->action();
    if (outcome.tapped && action) action();
    return outcome.tapped;
}

}  // namespace tavrel
