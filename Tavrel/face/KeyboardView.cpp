// Reads the model and hands it each key's touches; what a touch does is KeyboardModel's.
#include "Tavrel/face/KeyboardView.h"

#include <imgui.h>

#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

void drawKeyboard(KeyboardModel& m, const char* id) {
    ImGui::PushID(id);
    const ui::Rect strip = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, KeyboardModel::kHeight));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ui::UiContext& ui = ui::current();
    for (int key = 0; key < m.keyCount(); ++key) {
        const ui::Rect r = m.keyRect(key, strip);
        // Each key owns the touch that landed on it, wherever that touch moves.
        ImGui::PushID(key);
        const ui::DragTap touch = ui.dragTapBehavior(ImGui::GetID("key"), r);
        ImGui::PopID();
        if (!touch.changes.empty()) m.touchChanged(key);
        if (touch.released) m.touchEnded(key);
        if (touch.cancelled) m.touchCancelled(key);
        kit::fill(dl, r, m.keyColor(key));
        kit::strokeInside(dl, r, TRPalette::background, 1.0f);
    }
    // Closed sheet, rebuilt row: whatever is held is released.
    ui::viewLifetime("keys", {}, m.token().wrap([&m] { m.disappear(); }));
    ImGui::PopID();
}

}  // namespace tavrel
