// Reads the model and calls its actions; what a choice writes and when the engine restarts is
// AudioSettingsModel's.
#include "Tavrel/face/AudioSettingsView.h"

#include <algorithm>

#include <imgui.h>

#include "Tavrel/face/InstPickerView.h"
#include "Tavrel/face/InstWindowView.h"
#include "Tavrel/face/KeyboardView.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRBlockToggle.h"
#include "Tavrel/kit/TRChoiceList.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRSectionHeader.h"
#include "Tavrel/kit/TRSegmented.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

// Left and right padding of the scrolling form.
constexpr float kInset = 16.0f;
constexpr const char* kRecordInfo =
    "After MARK, keep recording straight onto the fresh loop instead of dropping to clean playback.\n\n(QUANT "
    "lives on the main face beside MONITOR — it changes what the next RECORD press does, so it belongs where you "
    "can see it when you reach for RECORD.)";
constexpr const char* kBufferInfo = "Requested size is best-effort — the audio server grants the closest it can.";

// ImGui adds its own item spacing to this height, so the visible gap is somewhat larger than the
// number passed.
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void sectionTitle(const char* title) {
    gap(14);
    // Text sent to the draw list does not move the cursor, so the full-width line is reserved
    // first and the title drawn into it.
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, 20));
    ui::drawText(ImGui::GetWindowDrawList(), systemFont(13, Weight::semibold), r.min(), TRPalette::dim.packed(), title);
    gap(4);
}

void headerTitle(const char* id, const char* title, const char* info) {
    gap(14);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(TRPalette::dim.r, TRPalette::dim.g, TRPalette::dim.b, 1));
    TRSectionHeader{title, info}.place(id);
    ImGui::PopStyleColor();
    gap(4);
}

// A label on the left, its value on the right.
void valueRow(const char* label, const std::string& value) {
    // The label and value share one baseline, centred by the font size: a 15-high font in the
    // 28-high row starts 6.5 below its top.
    const Font font = systemFont(15, Weight::regular);
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, 28));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float y = r.y + (r.h - font.size) * 0.5f;
    ui::drawText(dl, font, ImVec2(r.x, y), TRPalette::text.packed(), label);
    // Values may be device names from outside: drawn as text, never read as a format.
    const float w = ui::measureText(font, value.c_str()).x;
    // Right-aligned by measured width: in a 300-wide row, a value 80 wide starts 220 from the
    // left.
    ui::drawText(dl, font, ImVec2(r.x + r.w - w, y), TRPalette::dim.packed(), value);
}

// While no real device plays: what the face's notice says, and a way to try again now.
void drawOutputNotice(AudioSettingsModel& m) {
    // The notice and the button are decided separately, since a stopped engine offers RETRY with
    // no notice above it.
    const std::optional<std::string> notice = m.outputNotice();
    if (notice) {
        // The wrap position is a window-local x, not a width, hence the cursor's x plus the width
        // still available.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(TRPalette::red.r, TRPalette::red.g, TRPalette::red.b, 1));
        ui::text(*notice);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        gap(6);
    }
    if (!m.retryOffered()) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, 34));
    kit::fill(dl, r, TRPalette::panel);
    kit::strokeInside(dl, r, TRPalette::red.opacity(0.6f));
    ui::drawTextCentered(dl, monoFont(13, Weight::semibold), r.center(), TRPalette::bright.packed(), "RETRY");
    // The button is only painted shapes, so the tap is tested on the same rectangle. It acts on
    // release inside it, which lets a finger slide off to cancel.
    if (ui::current().dragTapBehavior(ImGui::GetID("retry"), r).releasedInside) m.retryAudioDevice();
    gap(6);
}

void drawInputSection(AudioSettingsModel& m) {
    sectionTitle("Input");
    drawOutputNotice(m);
    // The bindings capture the model by reference and are used only within this call. Choosing the
    // input already preferred is harmless, as selectInput() returns early for it.
    TRChoiceList{{[&m] { return m.selectedInput(); }, [&m](std::string id) { m.selectInput(id); }},
                 m.inputChoices(),
                 TRPalette::accent}
        .place("inputs");
    if (const auto message = m.inputMessage()) {
        gap(4);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
        const Font font = monoFont(11, Weight::regular);
        // PushFont gets the current font when the requested face is null, so the matching PopFont
        // below is right either way.
        ImGui::PushFont(font.face ? font.face : ImGui::GetFont());
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(message->color.r, message->color.g, message->color.b, 1));
        ui::text(message->text);
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::PopTextWrapPos();
    }
    valueRow("Active route", m.activeName());
    valueRow("Channels", m.channelsText());
    valueRow("Hardware gain", m.hardwareGainText());
}

void drawRecordSection(AudioSettingsModel& m) {
    headerTitle("record", "Record", kRecordInfo);
    // The toggle keeps no state of its own; it reads and sets the face's switch through the model.
    TRBlockToggle{
        "OVERDUB", {[&m] { return m.overdubMode(); }, [&m](bool on) { m.setOverdubMode(on); }}, TRPalette::red}
        .place("overdub");
}

// A plain button filling `r`: returns whether it was tapped.
bool rowButton(const char* id, const ui::Rect& r) {
    return ui::current().dragTapBehavior(ImGui::GetID(id), r).releasedInside;
}

void drawInstrumentRow(AudioSettingsModel& m) {
    sectionTitle("Source · Instrument");
    // The row is identified by its version: a new version is a new row with fresh view state.
    ImGui::PushID(static_cast<int>(m.instVersion()));
    gap(8);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Font font = monoFont(13, Weight::semibold);
    const float width = ImGui::GetContentRegionAvail().x;
    if (m.instrumentLoaded()) {
        // The remove glyph gets a 44-square touch area although the strip is only 34 high, so it
        // reaches 5 above and 5 below. In a 300-wide row the name takes 248, then a gap of 8, then
        // the 44 for the glyph. The max keeps a very narrow form from giving the name a negative
        // width.
        constexpr float kGlyphArea = 44.0f;
        const ui::Rect strip = kit::placeAtCursor(ImVec2(width, 34));
        const ui::Rect name{strip.x, strip.y, std::max(0.0f, strip.w - kGlyphArea - 8), strip.h};
        const ui::Rect remove{strip.x + strip.w - kGlyphArea, strip.y - 5, kGlyphArea, kGlyphArea};
        kit::fill(dl, name, TRPalette::tealLight.opacity(0.7f));
        // A long name is cut at its button's edge instead of running under the remove glyph.
        ImGui::PushClipRect(name.min(), name.max(), true);
        const float textW = ui::measureText(font, m.instrumentName().c_str()).x;
        // The name is centred but starts at least 8 from the left. In a 248-wide button, text 300
        // wide would centre at -26, so it starts at 8 and loses only its end.
        ui::drawText(dl, font,
                     ImVec2(name.x + std::max(8.0f, (name.w - textW) * 0.5f), name.y + (name.h - font.size) * 0.5f),
                     TRPalette::background.packed(), m.instrumentName());
        ImGui::PopClipRect();
        ui::drawSymbol(dl, ui::Symbol::minusCircleFill, remove.center(), 24, TRPalette::red.opacity(0.85f).packed());
        // Both taps are noted here and acted on after the keys are drawn. Removing the instrument
        // destroys the KeyboardModel, so acting at once would change the row halfway through
        // drawing it.
        const bool open = rowButton("name", name);
        const bool removed = rowButton("remove", remove);
        gap(8);
        if (KeyboardModel* keys = m.keyboard()) drawKeyboard(*keys, "keys");
        // Actions last: they rebuild the row this frame drew.
        if (open) m.openInstrumentWindow();
        if (removed) m.removeInstrument();
    } else {
        const ui::Rect add = kit::placeAtCursor(ImVec2(width, 34));
        kit::fill(dl, add, TRPalette::panel);
        kit::strokeInside(dl, add, TRPalette::dim.opacity(0.3f));  // the card is panel-coloured too
        ui::drawTextCentered(dl, font, add.center(), TRPalette::dim.packed(), "+ instrument");
        // This only marks the picker as shown; drawAudioSettings() presents the sheet after the
        // form.
        if (rowButton("add", add)) m.showPicker();
    }
    gap(8);
    // Pops the id pushed above by position, so it stays balanced even if a removal has just raised
    // the version.
    ImGui::PopID();
}

void drawBufferSection(AudioSettingsModel& m) {
    headerTitle("buffer", "Buffer Size", kBufferInfo);
    std::vector<std::pair<std::string, int>> options;
    // Each choice supplies both its label and its value, as in "256" and 256.
    for (int frames : AudioSettingsModel::kBufferChoices) options.emplace_back(std::to_string(frames), frames);
    TRSegmented<int>{{[&m] { return m.bufferFrames(); }, [&m](int frames) { m.selectBufferFrames(frames); }},
                     options,
                     TRPalette::accent}
        .place("frames");
    gap(4);
    // The control above shows the requested size, while these rows show what is in effect, so the
    // two may differ.
    valueRow("Granted", m.grantedText());
    valueRow("Buffer duration", m.bufferDurationText());
    valueRow("Round-trip latency", m.latencyText());
    valueRow("Sample rate", m.sampleRateText());
}

}  // namespace

void drawAudioSettings(AudioSettingsModel& m, const std::function<void()>& videoSection) {
    ImGui::PushID("audioSettings");
    // appear() runs through this hook when the form comes on screen, not on each frame, and
    // through the token so that it is skipped once the model is gone.
    ui::viewLifetime("form", m.token().wrap([&m] { m.appear(); }));
    // Drawing continues with the same model after "Done", so the dismiss action must not destroy
    // it before this function returns.
    if (TRNavigationBar{AudioSettingsModel::kTitle, std::nullopt, "Done"}.place("bar") == TRNavigationBar::Action::done)
        m.done();
    // The child window takes its padding when it begins, so the style is pushed before BeginChild
    // and popped straight after, which keeps it off windows opened inside the form. A borderless
    // child ignores the padding unless AlwaysUseWindowPadding is set.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kInset, 0));
    ImGui::BeginChild("form", ImVec2(0, 0), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    drawInputSection(m);
    drawRecordSection(m);
    drawInstrumentRow(m);
    drawBufferSection(m);
    // An empty function means no video section; otherwise it is drawn inside the form and scrolls
    // with it.
    if (videoSection) videoSection();
    gap(24);
    // ImGui requires EndChild whatever BeginChild returned, so its result is not tested.
    ImGui::EndChild();

    // The sheets are declared after the form's child has ended, so its scrolling and clipping do
    // not apply to them. Closing takes two steps: hidePicker() only lowers the flag, and
    // pickerDismissed() then frees the model and rebuilds the row. The content checks for null, as
    // the flag and the model are separate state.
    ui::sheet(
        routes::kInstPickerSheet,
        ui::Presented{[&m] { return m.pickerShown(); }, m.token().wrap([&m] { m.hidePicker(); })},
        [&m] {
            if (InstPickerModel* picker = m.picker()) drawInstPicker(*picker);
        },
        m.token().wrap([&m] { m.pickerDismissed(); }));
    // Bound straight to the flag's address. The content's first call to instUI() builds the model,
    // and the closing callback frees it, so each presentation starts with a new one.
    ui::sheet(
        routes::kInstUISheet, &m.showInstUI,
        [&m] {
            if (InstWindowModel* instUI = m.instUI()) drawInstUISheet(*instUI);
        },
        m.token().wrap([&m] { m.instUIClosed(); }));
    ImGui::PopID();
}

}  // namespace tavrel
