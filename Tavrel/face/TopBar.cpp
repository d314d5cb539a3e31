/*
 * Draws the bar's five buttons anew each frame and keeps no state of its own. Each button takes
 * its rectangle from TopBarLayout, is painted from the model's present state, is then tested for a
 * tap and last gets its tooltip. Library and settings taps only raise a flag on the model, while
 * the other three call its actions.
 */
#include "Tavrel/face/TopBar.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

// The tap behaviour runs even for a disabled button, and only its result is dropped. A press that
// slides off and is released outside the rectangle does not count.
bool tapped(const char* id, const ui::Rect& r, bool enabled = true) {
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID(id), r);
    return enabled && tap.tapped && tap.releasedInside;
}

void glyph(ImDrawList* dl, const ui::Rect& r, const char* text) {
    ui::drawTextCentered(dl, systemFont(22, Weight::regular), r.center(), TRPalette::dim.packed(), text);
}

}  // namespace

void drawTopBar(ContentViewModel& m, ImVec2 origin) {
    using L = TopBarLayout;
    using B = ContentViewModel::LabelledButton;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // Each button lies one 30-unit width plus a 10-unit gap after the last, so library starts at
    // the origin and settings, index 4, at 4 * 40 = 160.
    const ui::Rect library = L::button(L::library, origin);
    glyph(dl, library, "\xe8\x94\xb5");  // 蔵
    if (tapped("face.top.library", library)) m.showLibrary = true;
    kit::tooltipOnHover("face.top.library", library, m.accessibilityLabel(B::library));

    const ui::Rect camera = L::button(L::camera, origin);
    // Read once before the tap, so fill and symbol agree within the frame and a press changes them
    // from the next frame on.
    const ContentViewModel::CameraButton look = m.cameraButton();
    if (look.lit) kit::fill(dl, camera, TRPalette::amber.opacity(0.16f));
    ui::drawSymbol(dl, look.symbol, camera.center(), 15, (look.lit ? TRPalette::amber : TRPalette::dim).packed(), false,
                   1.6f);
    if (tapped("face.top.camera", camera)) m.cameraButtonPressed();
    kit::tooltipOnHover("face.top.camera", camera,
                        m.accessibilityLabel(B::camera));  // after the tap: the label of the new state

    const ui::Rect newProject = L::button(L::newProject, origin);
    // Lit while "+" waits for the loop's save: the tape is cleared once it is on disk.
    const bool waiting = m.newProjectPending();
    if (waiting) kit::fill(dl, newProject, TRPalette::amber.opacity(0.16f));
    ui::drawSymbol(dl, ui::Symbol::plus, newProject.center(), 19,
                   (waiting ? TRPalette::amber : TRPalette::dim).packed(), false, 1.6f);
    if (tapped("face.top.new", newProject)) m.newProject();
    kit::tooltipOnHover("face.top.new", newProject, m.accessibilityLabel(B::newProject));

    const ui::Rect share = L::button(L::share, origin);
    // One answer serves both the dimming and the tap, so a faded button cannot act in the same
    // frame; its tooltip still works.
    const bool canShare = m.share().shareEnabled();
    ui::drawSymbol(dl, ui::Symbol::squareAndArrowUp, share.center(), 19,
                   TRPalette::dim.opacity(canShare ? 1.0f : 0.35f).packed(), false, 1.6f);
    if (tapped("face.top.share", share, canShare)) m.share().sharePressed();
    kit::tooltipOnHover("face.top.share", share, m.accessibilityLabel(B::share));

    const ui::Rect settings = L::button(L::settings, origin);
    glyph(dl, settings, "\xe8\xaa\xbf");  // 調
    if (tapped("face.top.settings", settings)) m.showSettings = true;
    kit::tooltipOnHover("face.top.settings", settings, m.accessibilityLabel(B::settings));
}

}  // namespace tavrel
