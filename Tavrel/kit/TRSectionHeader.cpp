/*
 * Draws a title, then an info symbol whose tap raises a flag held in the UI context; the popover
 * gets a pointer to that same flag. The flag's key is hashed from the header's id and a fixed name
 * on ImGui's id stack. The query therefore finds the flag when it is called with the same id at
 * the same stack level as the drawing.
 */
#include "Tavrel/kit/TRSectionHeader.h"

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

bool sectionHeaderShowing(const char* id) {
    ImGui::PushID(id);
    const bool showing = ui::current().viewFlag(ImGui::GetID("showing"));
    ImGui::PopID();
    return showing;
}

void TRSectionHeader::place(const char* id) const {
    ImGui::PushID(id);
    bool& showing = ui::current().viewFlag(ImGui::GetID("showing"));
    ImGui::AlignTextToFramePadding();
    ui::text(title);
    ImGui::SameLine(0, 6);
    // A 12-point symbol inside a touch-sized hit area.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lineH = ImGui::GetFrameHeight();
    // A frame height of 20 still gives a hit area 28 high, and one of 34 gives 34; the symbol is
    // centred vertically in whichever results.
    const ui::Rect hit = kit::placeAtCursor(ImVec2(28, std::max(28.0f, lineH)));
    if (ui::current().dragTapBehavior(ImGui::GetID("info"), hit).releasedInside) showing = true;
    if (ImGui::IsItemHovered()) ui::tooltip(accessibilityLabel());
    ui::drawSymbol(ImGui::GetWindowDrawList(), ui::Symbol::infoCircle, ImVec2(p.x + 8, hit.center().y), 12,
                   TRPalette::dim.packed());
    ui::popover("popover", &showing, hit, ImVec2(320, 260), [this] {
        ImGui::PushStyleColor(ImGuiCol_ChildBg,
                              ImVec4(TRPalette::background.r, TRPalette::background.g, TRPalette::background.b, 1));
        ImGui::BeginChild("##info", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
        ImGui::SetCursorPos(ImVec2(16, 16));
        const Font font = monoFont(12, Weight::regular);
        ImGui::PushFont(font.face ? font.face : ImGui::GetFont());
        // GetFontSize includes the window's scale, so the scale returns to 1 before the division.
        // With a base size of 24, a 12-point font gives a scale of 0.5.
        ImGui::SetWindowFontScale(1.0f);
        ImGui::SetWindowFontScale(font.size / ImGui::GetFontSize());
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(TRPalette::bright.r, TRPalette::bright.g, TRPalette::bright.b, 1));
        ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x - 16);
        ui::text(info);
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 16));
        ImGui::PopStyleColor();
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopFont();
        ImGui::EndChild();
        ImGui::PopStyleColor();
    });
    ImGui::PopID();
}

}  // namespace tavrel
