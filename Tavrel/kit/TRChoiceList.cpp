/*
 * Lays the options out as a column of tappable rows and writes the tapped row's value to the
 * selection. The lamps come from comparing each value with the selection, so a selection that
 * matches no option leaves every lamp off.
 */
#include "Tavrel/kit/TRChoiceList.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRBlockSelector.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

std::vector<bool> TRChoiceList::lamps() const {
    const std::string current = selection.get();
    std::vector<bool> on;
    for (const auto& [label, value] : options) on.push_back(value == current);
    return on;
}

void TRChoiceList::place(const char* id) const {
#ifndef NDEBUG
    std::set<std::string> values;
    for (const auto& option : options)
        assert(values.insert(option.second).second &&
               "TRChoiceList: option values must be unique (rows are keyed by value)");
#endif
    const Font font = monoFont(14, Weight::semibold);
    // Taken once before the rows handle input, so a tap in this frame lights its lamp on the next
    // draw.
    const std::vector<bool> on = lamps();
    ImGui::PushID(id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& [label, value] = options[i];
        // At least 1, because ImGui treats a wrap width of 0 as no wrapping.
        const float textW = std::max(1.0f, w - 28.0f);
        const ImVec2 text = ui::measureText(font, label.c_str(), nullptr, textW);
        const float h = std::max(20.0f, text.y);
        // The previous row already moved the cursor on by the style's item spacing; taking that
        // off leaves a gap of exactly 6 points under any style.
        if (i > 0)
            ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x,
                                             ImGui::GetCursorScreenPos().y + 6 - ImGui::GetStyle().ItemSpacing.y));
        const ui::Rect r = kit::placeAtCursor(ImVec2(w, h));
        if (ui::current().dragTapBehavior(ImGui::GetID(value.c_str()), r).releasedInside) selection.set(value);
        TRBlockSelector{on[i], tint, 20, 2, 4}.draw(dl, ImVec2(r.x, r.y + (h - 20) * 0.5f));
        dl->AddText(font.face, font.size, ImVec2(r.x + 28, r.y + (h - text.y) * 0.5f),
                    (on[i] ? TRPalette::bright : TRPalette::dim).packed(), label.c_str(), nullptr, textW);
    }
    ImGui::PopID();
}

}  // namespace tavrel
