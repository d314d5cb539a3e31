/*
 * Draws a one-window face in immediate mode: a painted header with palette swatches, two columns
 * of kit controls below it, and a card that opens over them. The whole layout is issued again on
 * every draw call, so what lasts between frames lives in members or in the engine. The gain and
 * pan faders and the monitor toggle write straight into the engine's atomics. The pad, the buffer
 * size and the source edit the face's own members, which draw() does not pass on to the engine.
 */
#include "Tavrel/face/PlaceholderFace.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRBlockToggle.h"
#include "Tavrel/kit/TRChoiceList.h"
#include "Tavrel/kit/TRFader.h"
#include "Tavrel/kit/TRModePad.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRPane.h"
#include "Tavrel/kit/TRSectionHeader.h"
#include "Tavrel/kit/TRSegmented.h"
#include "Tavrel/kit/TRToolButton.h"
#include "platform/ui/Application.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"

namespace tavrel {

namespace {
// Keeps a reference to the field, not a copy, so the atomic must outlive the binding. Relaxed
// order is enough while each value stands alone: a store here publishes no other data to the
// thread that reads it. The value is stored as given, so its range has to come from the control.
template <typename T>
ui::Binding<T> atomicBinding(std::atomic<T>& field) {
    return {[&field] { return field.load(std::memory_order_relaxed); },
            [&field](T v) { field.store(v, std::memory_order_relaxed); }};
}
}  // namespace

// Begin and End, Push and Pop must stay paired on every path through here, because ImGui keeps
// them on stacks; an early return between them would unbalance the frame.
void PlaceholderFace::draw() {
    applyKitPresenterStyle();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Draw list calls take screen coordinates, hence the window's position added to each offset.
    // They also leave the layout cursor where it was.
    const ImVec2 origin = ImGui::GetWindowPos();
    ui::drawText(dl, brandFont(kTitleSize, Weight::bold), ImVec2(origin.x + kTitleX, origin.y + kTitleY),
                 TRPalette::accentTavrel.packed(), kTitle);
    ui::drawText(dl, brandFont(20, Weight::regular), ImVec2(origin.x + 260, origin.y + 40), TRPalette::text.packed(),
                 "live looper — the main face comes next");
    ui::drawText(dl, systemFont(22, Weight::regular), ImVec2(origin.x + 700, origin.y + 36), TRPalette::dim.packed(),
                 "蔵 調");
    ui::drawSymbol(dl, ui::Symbol::circleFill, ImVec2(origin.x + 790, origin.y + 50), 22, TRPalette::red.packed());
    ui::drawSymbol(dl, ui::Symbol::playFill, ImVec2(origin.x + 825, origin.y + 50), 20, TRPalette::accent.packed());

    // The palette, one swatch per colour.
    const Color swatches[] = {TRPalette::panel,        TRPalette::pink,        TRPalette::pinkLight,
                              TRPalette::teal,         TRPalette::tealLight,   TRPalette::amber,
                              TRPalette::purple,       TRPalette::orange,      TRPalette::text,
                              TRPalette::dim,          TRPalette::red,         TRPalette::accentNoxa,
                              TRPalette::accentTavrel, TRPalette::accentVelmo, TRPalette::accentHallorn};
    // Each swatch is 30 wide on a step of 34, leaving a gap of 4. The fifteenth (i = 14) runs from
    // x = 500 to 530.
    for (int i = 0; i < static_cast<int>(std::size(swatches)); ++i)
        dl->AddRectFilled(ImVec2(origin.x + 24 + i * 34, origin.y + 92), ImVec2(origin.x + 54 + i * 34, origin.y + 112),
                          swatches[i].packed());

    // Window coordinates this time, without origin. The painted header reserved no space, so the
    // controls are moved below it by hand: the swatches end at 112, the controls start at 128.
    ImGui::SetCursorPos(ImVec2(24, 128));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(-24);
    // Takes off the right margin of 24 and the gap of 16, then halves the rest: 840 available
    // gives two columns of 400. The 16 must match the SameLine spacing between the columns.
    const float column = (ImGui::GetContentRegionAvail().x - 24 - 16) / 2;

    ImGui::BeginChild("left", ImVec2(column, 0), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    TRPane{"INPUT"}.place("input", [&] {
        TRFader{atomicBinding(engine_.inputGain), {0, 2}, TRPalette::teal, false, 44, 1.0f}.place("gain");
        TRFader{atomicBinding(engine_.inputPan), {-1, 1}, TRPalette::pink, true, 44, 0.0f}.place("pan");
        TRBlockToggle{"MONITOR", atomicBinding(engine_.monitorOn), TRPalette::teal}.place("monitor");
    });
    ImGui::Dummy(ImVec2(0, 8));
    TRPane{"FX"}.place("fx", [&] {
        // Each mode has its own element of padX_ and padY_, so switching modes keeps the other
        // mode's position.
        TRModePad{{{"MIX", "CROSS", "WET", &padX_[0], &padY_[0], TRPalette::pink, {}, {}, {}, {}},
                   {"TONE", "TILT", "DRIVE", &padX_[1], &padY_[1], TRPalette::teal, TRPalette::amber, TRPalette::purple,
                    "HOT", "COLD"}},
                  &padMode_,
                  180}
            .place("pad");
    });
    // EndChild is due whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::SameLine(0, 16);

    ImGui::BeginChild("right", ImVec2(column, 0), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    TRPane{"OUTPUT"}.place("output", [&] {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(TRPalette::text.r, TRPalette::text.g, TRPalette::text.b, 1));
        TRSectionHeader{"Buffer Size", "Smaller buffers answer faster; larger ones are safer on a busy machine."}.place(
            "buffer");
        ImGui::PopStyleColor();
        TRSegmented<int>{&bufferFrames_, {{"128", 128}, {"256", 256}, {"512", 512}, {"1024", 1024}}, TRPalette::teal}
            .place("frames");
        ImGui::Dummy(ImVec2(0, 6));
        TRChoiceList{&source_, {{"Built-in microphone", "mic"}, {"Line input", "line"}}, TRPalette::amber}.place(
            "source");
    });
    ImGui::Dummy(ImVec2(0, 8));
    TRToolButton{"OPEN INSTRUMENT", false, TRPalette::pink, false,
                 [] {
                     // Without a shared application the press does nothing.
                     if (auto* app = ui::Application::shared()) app->openWindow("tavrel.instrument");
                 }}
        .place("instrument");
    ImGui::Dummy(ImVec2(0, 4));
    TRToolButton{"ABOUT", showSheet_, TRPalette::pink, true, [this] { showSheet_ = true; }}.place("about");
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();

    // Called on every frame, open or not, with the address of the flag the ABOUT button sets. It
    // comes after the columns' group is closed, so the card is no part of their layout.
    ui::sheet("about", &showSheet_, [] {
        // Fetched again for the card: dl and origin belong to the face's window.
        ImDrawList* card = ImGui::GetWindowDrawList();
        const ImVec2 p = ImGui::GetWindowPos();
        ui::drawText(card, brandFont(28, Weight::semibold), ImVec2(p.x + 18, p.y + 18), TRPalette::bright.packed(),
                     "Tavrel");
        ui::drawText(card, monoFont(13, Weight::regular), ImVec2(p.x + 18, p.y + 60), TRPalette::dim.packed(),
                     "Tap outside the card to close it.");
    });
}

}  // namespace tavrel
