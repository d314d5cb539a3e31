#include "Tavrel/kit/TRPane.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/ContentRegion.h"

namespace tavrel {

void TRPane::place(const char* id, const std::function<void()>& content) const {
    ImGui::PushID(id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The panel's height is known only after its content ran: the content goes on the upper
    // channel, then the background and frame are drawn under it.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const Font font = monoFont(10, Weight::bold);
    const float titleH = ui::measureText(font, "Ag").y;
    ui::drawText(dl, font, ImVec2(origin.x + kInset, origin.y + kInset), TRPalette::dim.packed(), title.c_str());

    // Controls inside take "the full width offered": narrow the region to the inset on the right
    // (as ImGui's tables do) and indent on the left.
    ui::NarrowContentRegion narrowed = ui::NarrowContentRegion::to(origin.x + w - kInset);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kInset, origin.y + kInset + titleH + kTitleGap));
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    narrowed.restore();

    const float bottom = ImGui::GetItemRectMax().y + kInset;
    dl->ChannelsSetCurrent(0);
    const ui::Rect panel{origin.x, origin.y, w, bottom - origin.y};
    kit::fill(dl, panel, TRPalette::panel.opacity(0.4f));
    kit::strokeInside(dl, panel, TRPalette::dim.opacity(0.22f));
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
    ImGui::Dummy(ImVec2(w, 0));
    ImGui::PopID();
}

}  // namespace tavrel
