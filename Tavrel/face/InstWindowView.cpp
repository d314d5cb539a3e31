// Reads the model; what is asked of the instrument and when is InstWindowModel's.
#include "Tavrel/face/InstWindowView.h"

#include <algorithm>

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRStatusViews.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

// Ties the model to the view's life and brings it up to date.
void follow(InstWindowModel& m) {
    ui::viewLifetime("view", m.token().wrap([&m] { m.appear(); }), m.token().wrap([&m] { m.disappear(); }));
    m.update();
}

// What stands in `area` while the instrument's view is not there: a spinner while it loads, the
// placeholder when it has none; nothing once the editor is shown.
void drawStandIn(InstWindowModel::Shown shown, ImDrawList* dl, const ui::Rect& area) {
    switch (shown) {
        case InstWindowModel::Shown::waiting: TRSpinner{.size = 28}.draw(dl, area.center()); break;
        case InstWindowModel::Shown::placeholder:
            TREmptyState{InstWindowModel::kPlaceholderTitle, ui::Symbol::pianokeys, ""}.draw(dl, area);
            break;
        case InstWindowModel::Shown::editor: break;
    }
}

}  // namespace

void drawInstWindow(InstWindowModel& m) {
    ImGui::PushID("instWindow");
    // No bar and no buttons: the window closes as any window does (and by Escape).
    follow(m);
    if (ui::current().takeEscape()) m.close();
    const ImVec2 offered = ImGui::GetContentRegionAvail();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ui::Rect area{origin.x, origin.y, std::max(offered.x, float(InstWindowModel::kMinWidth)),
                        std::max(offered.y, float(InstWindowModel::kMinHeight))};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // With the editor shown nothing is drawn: it is a window of the plug-in's own, placed over this
    // one by whoever made it.
    drawStandIn(m.shown(), dl, area);
    ImGui::PopID();
}

void drawInstUISheet(InstWindowModel& m) {
    ImGui::PushID("instUI");
    follow(m);
    const TRNavigationBar bar{.title = m.title(), .cancel = std::nullopt, .done = InstWindowModel::kDone};
    const bool done = bar.place("bar") == TRNavigationBar::Action::done;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ui::Rect area{origin.x, origin.y, std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const InstWindowModel::Shown shown = m.shown();
    drawStandIn(shown, dl, area);
    // A plug-in's X11 editor cannot live inside a sheet: it opens in a window of its own.
    if (shown == InstWindowModel::Shown::editor)
        ui::drawTextCentered(dl, systemFont(14, Weight::regular), area.center(), TRPalette::dim.packed(),
                             InstWindowModel::kEditorNote);
    ImGui::PopID();
    if (done) m.close();
}

}  // namespace tavrel
