/*
 * Claims one row for lamp and caption, applies a tap to the binding, then draws from the binding.
 */
#include "Tavrel/kit/TRBlockToggle.h"

#include <algorithm>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRBlockSelector.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

void TRBlockToggle::place(const char* id) const {
    const Font font = monoFont(15, Weight::semibold);
    const ImVec2 text = label.empty() ? ImVec2(0, 0) : ui::measureText(font, label.c_str());
    const float h = std::max(20.0f, text.y);
    // The caption starts 28 points in, the 20-point lamp plus an 8-point gap; drawing below
    // repeats that 28.
    const float w = label.empty() ? 20.0f : 20.0f + 8.0f + text.x;
    const ui::Rect r = kit::placeAtCursor(ImVec2(w, h));
    // The flip comes before the read, so the lamp shows the new state in the same frame.
    if (ui::current().dragTapBehavior(ImGui::GetID(id), r).releasedInside) isOn.set(!isOn.get());
    const bool on = isOn.get();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    TRBlockSelector{on, tint, 20, 2, 4}.draw(dl, ImVec2(r.x, r.y + (h - 20) * 0.5f));
    if (!label.empty())
        ui::drawText(dl, font, ImVec2(r.x + 28, r.y + (h - text.y) * 0.5f),
                     (on ? TRPalette::bright : TRPalette::dim).packed(), label.c_str());
}

}  // namespace tavrel
