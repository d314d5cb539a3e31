// Reads the model and calls its actions; what a choice does is InstPickerModel's.
#include "Tavrel/face/InstPickerView.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRListRow.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRStatusViews.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

void drawRow(InstPickerModel& m, size_t i) {
    const InstrumentComponentInfo& info = m.instruments()[i];
    // An empty loadingID equals no id, so no row spins while nothing loads.
    const bool loading = m.loadingID() == info.id;
    // Every row places the same "row" label, so the index is what keeps their ImGui IDs apart.
    ImGui::PushID(static_cast<int>(i));
    TRListRow{.disabled = !m.rowsEnabled(), .minHeight = 52, .swipe = std::nullopt, .action = [&m, i] { m.choose(i); }}
        .place("row", [&](const ui::Rect& r) {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const Font name = systemFont(17, Weight::regular), caption = systemFont(12, Weight::regular);
            const float lines = name.size + 2 + caption.size;
            // Centres the two lines as one block: sizes 17 and 12 with the gap of 2 make 31, so a
            // row 52 high starts its text 10.5 down.
            const float top = r.y + (r.h - lines) * 0.5f;
            // Names come from plug-ins: drawn as text, never read as a format.
            ui::drawText(dl, name, ImVec2(r.x + 16, top), TRPalette::bright.packed(), info.name);
            ui::drawText(dl, caption, ImVec2(r.x + 16, top + name.size + 2), TRPalette::dim.packed(),
                         info.manufacturerName);
            if (loading) TRSpinner{.size = 20}.draw(dl, ImVec2(r.x + r.w - 28, r.y + r.h * 0.5f));
        });
    ImGui::PopID();
}

}  // namespace

void drawInstPicker(InstPickerModel& m) {
    ImGui::PushID("instPicker");
    // The UI context may keep these callbacks longer than the model lives, hence the token around
    // both.
    ui::viewLifetime("view", m.token().wrap([&m] { m.appear(); }), m.token().wrap([&m] { m.disappear(); }));
    // Runs before anything is drawn, so a catalogue that has just become ready shows its rows in
    // this same frame.
    m.update();
    // The model is still read below, so the dismiss that cancel() calls must not destroy it on the
    // spot.
    if (TRNavigationBar{InstPickerModel::kTitle, "Cancel", std::nullopt}.place("bar") ==
        TRNavigationBar::Action::cancel)
        m.cancel();
    // A failure leaves the rows in place, so another can be chosen at once; choose() clears the
    // message.
    withErrorInset("list", m.errorMsg(), [&] {
        if (m.waitingForCatalogue()) {
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const ImVec2 p = ImGui::GetCursorScreenPos();
            TRSpinner{.size = 28}.draw(ImGui::GetWindowDrawList(), ImVec2(p.x + avail.x * 0.5f, p.y + avail.y * 0.5f));
        } else if (m.showsEmptyState()) {
            TREmptyState{InstPickerModel::kEmptyTitle, ui::Symbol::pianokeys, ""}.place();
        } else {
            for (size_t i = 0; i < m.instruments().size(); ++i) drawRow(m, i);
        }
    });
    ImGui::PopID();
}

}  // namespace tavrel
