/*
 * Draws a flat button and reports its tap. The hit test runs before the drawing, so the pressed
 * look appears in the frame that detects it. The tool button holds no drawing code; it builds a
 * style from its own fields and runs its action when that style reports a tap.
 */
#include "Tavrel/kit/TRToolButton.h"

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

ToolButtonColors toolButtonColors(bool negative, bool active, bool pressed, Color tint) {
    // The order decides: pressed wins over everything, so even an unlit button flashes full tint,
    // and negative counts only once the button is active.
    if (pressed) return {TRPalette::background, tint};
    if (!active) return {TRPalette::dim, TRPalette::panel};
    if (negative) return {tint, TRPalette::panel};
    return {TRPalette::background, tint.opacity(0.85f)};
}

void TRToolButtonStyle::drawBody(ImDrawList* dl, const ui::Rect& r, bool pressed, const std::string& label,
                                 ui::Font font) const {
    const ToolButtonColors c = toolButtonColors(negative, active, pressed, tint);
    kit::fill(dl, r, c.background);
    ui::drawTextCentered(dl, font, r.center(), c.text.packed(), label.c_str());
    kit::strokeInside(dl, r, TRPalette::dim.opacity(0.3f));
}

bool TRToolButtonStyle::button(const char* id, const std::string& label, ImVec2 size, ui::Font font) const {
    if (size.x <= 0) size.x = ImGui::GetContentRegionAvail().x;
    const ui::Rect r = kit::placeAtCursor(size);
    const ui::DragTap t = ui::current().dragTapBehavior(ImGui::GetID(id), r);
    drawBody(ImGui::GetWindowDrawList(), r, t.pressed, label, font);
    return t.releasedInside;
}

void TRToolButton::place(const char* id) const {
    // Positional initialisation: the order must follow the style's fields, where tint sits between
    // the two flags.
    const TRToolButtonStyle style{active, tint, negative};
    if (style.button(id, label, ImVec2(0, 40), monoFont(15, Weight::bold)) && action) action();
}

}  // namespace tavrel
