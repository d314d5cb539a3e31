/*
 * Lays out equal segments across the width offered, tests each for a tap, and draws it lit or
 * unlit. It keeps no selection: the caller passes the lit flags in and gets back an index into the
 * labels, which it turns into a value itself.
 */
#include "Tavrel/kit/TRSegmented.h"

#include <algorithm>
#include <cstdint>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

std::optional<std::size_t> segmentedRow(const char* id, const std::vector<std::string>& labels,
                                        const std::vector<bool>& lit, Color tint) {
    const Font font = monoFont(14, Weight::semibold);
    float h = 30.0f;
    for (const std::string& l : labels) h = std::max(h, ui::measureText(font, l.c_str()).y);
    const ui::Rect row = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, h));
    // Leaving here keeps the width below from being divided by zero segments.
    if (labels.empty()) return std::nullopt;
    ImGui::PushID(id);
    const float n = static_cast<float>(labels.size());
    // The gaps come off first: a row 308 wide with three segments gives (308 - 8) / 3 = 100 each,
    // starting at 0, 104 and 208.
    const float w = (row.w - 4.0f * (n - 1)) / n;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<std::size_t> tapped;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const ui::Rect r{row.x + i * (w + 4.0f), row.y, w, h};
        if (ui::current()
                .dragTapBehavior(ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i + 1))), r)
                .releasedInside)
            tapped = i;
        // A lit list shorter than the labels leaves the remaining segments unlit.
        const bool on = i < lit.size() && lit[i];
        kit::fill(dl, r, on ? tint : TRPalette::panel);
        ui::drawTextCentered(dl, font, r.center(), (on ? TRPalette::background : TRPalette::dim).packed(),
                             labels[i].c_str());
        kit::strokeInside(dl, r, TRPalette::dim.opacity(0.3f));
    }
    ImGui::PopID();
    return tapped;
}

}  // namespace tavrel
