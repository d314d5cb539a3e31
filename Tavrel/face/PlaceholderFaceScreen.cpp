// Reads the model and calls its actions; everything it decides is in PlaceholderFaceModel.
#include "Tavrel/face/PlaceholderFaceScreen.h"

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
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"

namespace tavrel {

namespace {

// Draws at absolute screen positions on the window's draw list, which moves no layout cursor; the
// caller has to place the controls below it itself.
void drawHeader(ImDrawList* dl, ImVec2 origin) {
    using L = PlaceholderFaceLayout;
    ui::drawText(dl, brandFont(L::kTitleSize, Weight::bold), ImVec2(origin.x + L::kTitleX, origin.y + L::kTitleY),
                 TRPalette::accentTavrel.packed(), L::kTitle);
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
    // Swatches are 30 wide with a 4 gap: the first spans x 24 to 54, the second 58 to 88, and the
    // fifteenth ends at 530.
    for (int i = 0; i < static_cast<int>(std::size(swatches)); ++i)
        dl->AddRectFilled(ImVec2(origin.x + 24 + i * 34, origin.y + 92), ImVec2(origin.x + 54 + i * 34, origin.y + 112),
                          swatches[i].packed());
}

void drawInputAndEffects(PlaceholderFaceModel& m) {
    TRPane{"INPUT"}.place("input", [&] {
        // The fader holds no value of its own here: it reads through the first lambda and writes
        // through the second, so a change made elsewhere in the engine shows up in the next frame.
        TRFader{.value = {[&m] { return m.inputGain(); }, [&m](float v) { m.setInputGain(v); }},
                .range = {0, 2},
                .tint = TRPalette::teal,
                .defaultValue = 1.0f}
            .place("gain");
        TRFader{.value = {[&m] { return m.inputPan(); }, [&m](float v) { m.setInputPan(v); }},
                .range = {-1, 1},
                .tint = TRPalette::pink,
                .bipolar = true,
                .defaultValue = 0.0f}
            .place("pan");
        TRBlockToggle{"MONITOR", {[&m] { return m.monitorOn(); }, [&m](bool on) { m.setMonitor(on); }}, TRPalette::teal}
            .place("monitor");
    });
    ImGui::Dummy(ImVec2(0, 8));
    TRPane{"FX"}.place("fx", [&] {
        // Each mode points at its own element of padX and padY, so switching modes leaves the
        // other's position alone: the first starts at 0.5, 0.5 and the second at 0.3, 0.7. The
        // pointers go into the model, which must stay in place while the pad is used.
        TRModePad{{{"MIX", "CROSS", "WET", &m.padX[0], &m.padY[0], TRPalette::pink, {}, {}, {}, {}},
                   {"TONE", "TILT", "DRIVE", &m.padX[1], &m.padY[1], TRPalette::teal, TRPalette::amber,
                    TRPalette::purple, "HOT", "COLD"}},
                  &m.padMode,
                  180}
            .place("pad");
    });
}

void drawOutputAndActions(PlaceholderFaceModel& m) {
    TRPane{"OUTPUT"}.place("output", [&] {
        // Pushed for the section header alone; the pop has to follow it before the pane ends, or
        // the colour would carry on into later controls and leave ImGui's style stack unbalanced.
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(TRPalette::text.r, TRPalette::text.g, TRPalette::text.b, 1));
        TRSectionHeader{"Buffer Size", "Smaller buffers answer faster; larger ones are safer on a busy machine."}.place(
            "buffer");
        ImGui::PopStyleColor();
        // The number beside each label is what lands in bufferFrames; the model's initial 256
        // matches the second segment.
        TRSegmented<int>{&m.bufferFrames, {{"128", 128}, {"256", 256}, {"512", 512}, {"1024", 1024}}, TRPalette::teal}
            .place("frames");
        ImGui::Dummy(ImVec2(0, 6));
        // The second string of each pair is the stored value, so the model's initial "mic" has to
        // match one of them.
        TRChoiceList{&m.source, {{"Built-in microphone", "mic"}, {"Line input", "line"}}, TRPalette::amber}.place(
            "source");
    });
    ImGui::Dummy(ImVec2(0, 8));
    TRToolButton{"OPEN INSTRUMENT", false, TRPalette::pink, false, [&m] { m.openInstrument(); }}.place("instrument");
    ImGui::Dummy(ImVec2(0, 4));
    // The action only raises the model's flag; drawPlaceholderFace reads it after the columns are
    // drawn and passes it to the sheet.
    TRToolButton{"ABOUT", m.aboutShown(), TRPalette::pink, true, [&m] { m.showAbout(); }}.place("about");
}

}  // namespace

void drawPlaceholderFace(PlaceholderFaceModel& m) {
    applyKitPresenterStyle();
    // Taken before any child window begins, since ImGui answers both calls for the current window.
    drawHeader(ImGui::GetWindowDrawList(), ImGui::GetWindowPos());

    // The swatches end at 112, so the controls start 16 below them, in line with the title's left
    // edge.
    ImGui::SetCursorPos(ImVec2(24, 128));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(-24);
    // The cursor is already 24 in, so what is left loses a 24 right margin and the 16 gap before
    // it is halved: 1000 available gives 480 each, and 480 + 16 + 480 leaves 24 over.
    const float column = (ImGui::GetContentRegionAvail().x - 24 - 16) / 2;
    const ImGuiWindowFlags columnFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;
    // Height 0 takes all the height that remains. EndChild must be called whatever BeginChild
    // returns, so its result is not tested.
    ImGui::BeginChild("left", ImVec2(column, 0), false, columnFlags);
    drawInputAndEffects(m);
    ImGui::EndChild();
    // Puts the right column beside the left one; this 16 is the gap subtracted in the column
    // width, and the two must change together.
    ImGui::SameLine(0, 16);
    ImGui::BeginChild("right", ImVec2(column, 0), false, columnFlags);
    drawOutputAndActions(m);
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();

    // The presenter clears its own copy of the flag; the model hears of it through the dismiss action.
    bool aboutShown = m.aboutShown();
    // Called on every frame, shown or not, and after both columns have ended, so the main window
    // is current again. The body asks ImGui for the window anew, which makes its text offsets
    // relative to the card and not to the main window.
    ui::sheet(
        routes::kAboutSheet, &aboutShown,
        [] {
            ImDrawList* card = ImGui::GetWindowDrawList();
            const ImVec2 p = ImGui::GetWindowPos();
            ui::drawText(card, brandFont(28, Weight::semibold), ImVec2(p.x + 18, p.y + 18), TRPalette::bright.packed(),
                         "Tavrel");
            ui::drawText(card, monoFont(13, Weight::regular), ImVec2(p.x + 18, p.y + 60), TRPalette::dim.packed(),
                         "Tap outside the card to close it.");
        },
        [&m] { m.aboutDismissed(); });
}

}  // namespace tavrel
