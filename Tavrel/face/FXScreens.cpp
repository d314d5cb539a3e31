// Reads the effect screens' models and calls their actions; everything they decide is in
// FXChainModel, FXPickerModel, FXNodeCardModel, FXParamRowModel and QuorvaneWrapSectionModel.
//
// [SECTION] Helpers
// [SECTION] Knob skin section
// [SECTION] Parameter rows
// [SECTION] Slot card
// [SECTION] Picker
// [SECTION] Input FX sheet
// [SECTION] Effect's own view
// [SECTION] Presentation
#include "Tavrel/face/FXScreens.h"

#include <imgui.h>

#include <algorithm>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRBlockSelector.h"
#include "Tavrel/kit/TRFader.h"
#include "Tavrel/kit/TRListRow.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRSegmented.h"
#include "Tavrel/kit/TRStatusViews.h"
#include "platform/ui/ContentRegion.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {

// [SECTION] Helpers

constexpr float kCardPadding = 14.0f;
constexpr float kCardSpacing = 10.0f;
constexpr float kSheetPadding = 16.0f;

// A line of `left` text with `right` text at its trailing edge, full width at the cursor.
void labelLine(ImDrawList* dl, Font leftFont, Color leftColor, std::string_view left, Font rightFont, Color rightColor,
               std::string_view right) {
    // The line is as tall as the taller font, and each text is pushed down by its own shortfall,
    // so both end at the same bottom edge: with heights 18 and 15 the smaller one starts 3 lower.
    const float h = std::max(ui::measureText(leftFont, "Ag").y, ui::measureText(rightFont, "Ag").y);
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, h));
    // The measuring call takes a C string, and a string_view need not end in a null, hence the
    // copy.
    const std::string rightText(right);
    const ImVec2 rightSize = ui::measureText(rightFont, rightText.c_str());
    ImGui::PushClipRect(r.min(), ImVec2(r.x + std::max(0.0f, r.w - rightSize.x - 8), r.y + r.h), true);
    ui::drawText(dl, leftFont, ImVec2(r.x, r.y + (h - ui::measureText(leftFont, "Ag").y)), leftColor.packed(), left);
    ImGui::PopClipRect();
    ui::drawText(dl, rightFont, ImVec2(r.x + r.w - rightSize.x, r.y + (h - rightSize.y)), rightColor.packed(),
                 rightText);
}

// Scales the opacity of every vertex drawn since `from`: the disabled card's 0.55.
void fadeVertices(ImDrawList* dl, int from, float opacity) {
    if (opacity >= 1.0f) return;
    // `from` is an index rather than a pointer because the vertex buffer may be reallocated as it
    // grows.
    for (int i = from; i < dl->VtxBuffer.Size; ++i) {
        ImU32& c = dl->VtxBuffer[i].col;
        // Only the alpha byte is scaled, and the added half rounds to the nearest step: 255 at
        // 0.55 gives 140.25, stored as 140. The colour bits are put back unchanged.
        const ImU32 a = static_cast<ImU32>(((c >> IM_COL32_A_SHIFT) & 0xFF) * opacity + 0.5f);
        c = (c & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
    }
}

// A plain button drawn by `draw` in `r`; returns whether it was tapped.
bool plainButton(const char* id, const ui::Rect& r) {
    // GetID hashes the name with the current ID stack, so the same short name can serve in each
    // card as long as the caller has pushed something distinct.
    return ui::current().dragTapBehavior(ImGui::GetID(id), r).releasedInside;
}

}  // namespace

// [SECTION] Knob skin section

void drawQuorvaneWrapSection(QuorvaneWrapSectionModel& section) {
    ImGui::PushID("wrap");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Font title = labelFont(16);
    const ui::Rect t = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, ui::measureText(title, "Ag").y));
    ui::drawText(dl, title, t.min(), TRPalette::pink.packed(), QuorvaneWrapSectionModel::kTitle);
    for (const WrapKnob& knob : section.wrap().knobs) {
        // The faders below all use the name "fader"; the knob's id on the stack keeps them apart.
        ImGui::PushID(knob.id);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
        ImGui::BeginGroup();
        labelLine(dl, monoFont(14, Weight::regular), TRPalette::text, knob.label, monoFont(12, Weight::regular),
                  TRPalette::dim, section.displayText(knob));
        TRFader{.value = {[&section, &knob] { return section.position(knob); },
                          [&section, &knob](float p) { section.setPosition(knob, p); }},
                .range = {0, 1},
                .tint = TRPalette::pink,
                .bipolar = false,
                .height = 22,
                .defaultValue = std::nullopt}
            .place("fader");
        ImGui::EndGroup();
        ImGui::PopStyleVar();
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 2 - 6));  // 2 points above the hairline instead of the spacing
    const ui::Rect line = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, 1));
    kit::fill(dl, line, TRPalette::dim.opacity(0.25f));
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// [SECTION] Parameter rows

void drawParamRow(ParamRowModel& row) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
    // The group makes the label and the fader a single item for the surrounding layout.
    ImGui::BeginGroup();
    labelLine(ImGui::GetWindowDrawList(), monoFont(14, Weight::regular), TRPalette::text, row.name(),
              monoFont(12, Weight::regular), TRPalette::dim, row.valueText());
    // A row with an empty range shows just its label line. Otherwise the fader works purely in 0…1
    // positions, and the row converts them by its own scale and range.
    if (row.hasFader())
        TRFader{.value = {[&row] { return row.position(); }, [&row](float p) { row.setPosition(p); }},
                .range = {0, 1},
                .tint = TRPalette::magenta,
                .bipolar = row.bipolar(),
                .height = 22,
                .defaultValue = row.defaultPosition()}
            .place("fader");
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

// [SECTION] Slot card

namespace {

void drawRawToggle(FXNodeCardModel& card) {
    const Font font = monoFont(12, Weight::semibold);
    // At least 24 points high so that the line can be tapped; the text is centred in it, so a text
    // 16 high sits 4 below the top.
    const float h = std::max(24.0f, ui::measureText(font, "Ag").y);
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, h));
    const std::string text = card.rawToggleText();
    ui::drawText(ImGui::GetWindowDrawList(), font, ImVec2(r.x, r.y + (h - ui::measureText(font, "Ag").y) / 2),
                 TRPalette::grey.packed(), text);
    if (plainButton("raw", r)) card.toggleRaw();
}

// Each row keyed by its parameter's id or address; it reads the parameter when it comes on screen.
void drawRow(ParamRowModel& row, uint64_t key) {
    // ImGui's integer ids hold 32 bits, while a plug-in address has 64, so both halves are pushed.
    // With the low half alone, the addresses 0x5 and 0x100000005 would share one id, and with it
    // the state of their faders.
    ImGui::PushID(static_cast<int>(key));
    ImGui::PushID(static_cast<int>(key >> 32));
    // The card has already called follow() on this row while building the list, but that does
    // nothing until the row is loaded; appear() does the first read.
    ui::viewLifetime("row", [&row] { row.appear(); });
    drawParamRow(row);
    ImGui::PopID();
    ImGui::PopID();
}

void drawRows(const std::vector<V2ParamRowModel*>& rows) {
    for (V2ParamRowModel* row : rows) drawRow(*row, row->id());
}

void drawRows(const std::vector<AUv3ParamRowModel*>& rows) {
    for (AUv3ParamRowModel* row : rows) drawRow(*row, row->address());
}

void drawParameterArea(FXNodeCardModel& card) {
    switch (card.paramArea()) {
        case FXNodeCardModel::ParamArea::builtIn:
            if (QuorvaneWrapSectionModel* section = card.wrapSection()) {
                // Pins and positions once per showing, not per frame: the user's values stand.
                ui::viewLifetime("wrap.shown", [section] { section->appear(); });
                drawQuorvaneWrapSection(*section);
            }
            drawRawToggle(card);
            // showRaw is read after the toggle was drawn, so a tap opens or closes the rows within
            // the same frame.
            if (card.showRaw) drawRows(card.builtInRows());
            break;
        case FXNodeCardModel::ParamArea::plugIn:
            drawRawToggle(card);
            if (card.showRaw) drawRows(card.plugInRows());
            break;
        case FXNodeCardModel::ParamArea::none: {
            const Font font = systemFont(12, Weight::regular);
            const ui::Rect r =
                kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, ui::measureText(font, "Ag").y));
            ui::drawText(ImGui::GetWindowDrawList(), font, r.min(), TRPalette::dim.packed(),
                         FXNodeCardModel::kNoParameters);
            break;
        }
    }
}

// The header: name button (folds the card), the full-view button, the on/off block.
void drawCardHeader(FXNodeCardModel& card) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Font nameFont = monoFont(16, Weight::bold);
    const float h = 28;
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, h));
    const float blockSize = 22;
    // The tap area is taller than the header: with a height of 28 it starts 8 above the row and
    // ends 8 below it. The lamp itself is 22 wide and sits at the right edge of this area.
    const ui::Rect block{r.x + r.w - 44, r.y + (h - 44) / 2, 44, 44};  // a finger's width around the lamp
    const bool fullUI = card.showsFullUIButton();
    const float fullUIWidth = fullUI ? 32.0f : 0.0f;
    // The limit for the name, after room for the lamp, the full-view button and a gap. In a header
    // 300 wide that is 216 with the button and 248 without it.
    const float nameRight = block.x - fullUIWidth - 8;

    const std::string name = card.name();
    const float chevron = 12;
    // The 18 is the chevron's 12 plus a gap of 6. At the limit of 216 the name gets at most 198,
    // and the max with 0 keeps a very narrow card from producing a negative width.
    const float nameWidth = std::min(ui::measureText(nameFont, name.c_str()).x, std::max(0.0f, nameRight - r.x - 18));
    const ui::Rect nameButton{r.x, r.y, chevron + 6 + nameWidth, h};
    ui::drawSymbol(dl, card.collapsed ? ui::Symbol::chevronRight : ui::Symbol::chevronDown,
                   ImVec2(r.x + chevron / 2, r.y + h / 2), chevron, TRPalette::dim.packed(), false, 1.6f);
    ImGui::PushClipRect(r.min(), ImVec2(std::max(r.x, nameRight), r.y + h), true);
    ui::drawText(dl, nameFont, ImVec2(r.x + chevron + 6, r.y + (h - ui::measureText(nameFont, "Ag").y) / 2),
                 TRPalette::text.packed(), name);
    ImGui::PopClipRect();
    if (plainButton("name", nameButton)) card.toggleCollapsed();

    if (fullUI) {
        // The button follows the name rather than the right edge. With the longest name in a
        // header 300 wide it spans 220 to 252, which still leaves 4 points before the lamp's tap
        // area at 256.
        const ui::Rect button{nameButton.x + nameButton.w + 4, r.y, fullUIWidth, h};
        ui::drawSymbol(dl, ui::Symbol::arrowsOutward, button.center(), 12, TRPalette::dim.packed());
        if (plainButton("fullui", button)) card.openFullUI();
    }

    // Read before the tap is handled, so the lamp changes in the next frame, while the card's
    // fade, applied after the header, already uses the new state.
    const bool on = card.enabled;
    TRBlockSelector{
        .isOn = on, .tint = on ? TRPalette::violet : TRPalette::grey, .size = blockSize, .stroke = 2, .inset = 5}
        .draw(dl, ImVec2(r.x + r.w - blockSize, r.y + (h - blockSize) / 2));
    if (plainButton("enable", block)) card.toggleEnabled();
}

}  // namespace

// Returns false once the remove button was tapped, which tells the caller that its list of cards
// is out of date. The content is drawn first and the panel second, and at the end the whole card
// is faded in one pass, so no control inside has to know about the disabled look.
bool drawFXNodeCard(FXNodeCardModel& card) {
    // The unit stays alive for the whole frame, whatever the card's buttons do to its slot.
    const std::shared_ptr<units::AudioUnitV3> held = card.unit();
    ImGui::PushID("card");
    ui::viewLifetime("shown", [&card] { card.appear(); });
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Marks where the card's vertices begin. Splitting into channels separates draw commands and
    // indices but not vertices, so the panel, though drawn last and shown underneath, also lies
    // after this mark and is faded with the rest.
    const int firstVertex = dl->VtxBuffer.Size;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // The card's height is known only after its content ran: the content goes on the upper
    // channel, the panel under it. Controls inside take the width inside the padding.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    // Content runs from 14 points inside the left edge to 14 inside the right one: a card 360 wide
    // leaves 332 for its controls.
    ui::NarrowContentRegion narrowed = ui::NarrowContentRegion::to(origin.x + w - kCardPadding);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kCardPadding, origin.y + kCardPadding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, kCardSpacing));
    ImGui::BeginGroup();

    bool removed = false;
    drawCardHeader(card);
    // Drawn outside the collapsed check, so a folded card still shows that its unit is failing.
    if (const std::optional<std::string> failure = card.failureLine()) {
        const Font font = monoFont(11, Weight::regular);
        const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, ui::measureText(font, "Ag").y));
        ui::drawText(dl, font, r.min(), TRPalette::red.packed(), *failure);
    }
    if (!card.collapsed) {
        drawParameterArea(card);
        const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, 32));
        const ui::Rect glyph{r.x, r.y, 32, 32};
        ui::drawSymbol(dl, ui::Symbol::minusCircleFill, glyph.center(), 22, TRPalette::red.opacity(0.85f).packed());
        if (plainButton("remove", glyph)) {
            // The callback has to leave the card object alive until this function returns, because
            // opacity() is still read from it below. The flag lets the rest of the drawing finish,
            // so that every push gets its pop.
            card.remove();
            removed = true;
        }
    }

    ImGui::EndGroup();
    ImGui::PopStyleVar();
    narrowed.restore();
    // EndGroup made the whole group the last item, so this is the bottom of all the content plus
    // the padding: content ending at 200 puts the card's edge at 214. No other item may be
    // submitted between EndGroup and this line.
    const float bottom = ImGui::GetItemRectMax().y + kCardPadding;
    dl->ChannelsSetCurrent(0);
    kit::fill(dl, {origin.x, origin.y, w, bottom - origin.y}, TRPalette::panel);
    dl->ChannelsMerge();
    // Has to come after the panel is filled, or the panel would keep its full opacity.
    fadeVertices(dl, firstVertex, card.opacity());
    // The group ended above the lower padding, so the cursor is moved to the card's real edge. The
    // empty item then makes the layout count that padding and the card's full width.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
    ImGui::Dummy(ImVec2(w, 0));
    ImGui::PopID();
    return !removed;
}

// [SECTION] Picker

void drawFXPicker(FXPickerModel& model) {
    ImGui::PushID("fx.picker");
    // The model is still read after cancel(), so the dismiss callback must not destroy it on the
    // spot.
    if (TRNavigationBar{.title = model.title(), .cancel = "Cancel", .done = std::nullopt}.place("nav") ==
        TRNavigationBar::Action::cancel)
        model.cancel();
    withErrorInset("error", model.errorMsg(), [&model] {
        // The returns here leave only the lambda, so the PopID at the end of the function still
        // runs. While the catalogue is being scanned the list is empty too, but listing() keeps
        // that from passing for "no effects".
        if (model.listing()) {
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const ui::Rect r = kit::placeAtCursor(avail);
            TRSpinner{.size = 28}.draw(ImGui::GetWindowDrawList(), r.center());
            return;
        }
        if (model.showsEmptyState()) {
            TREmptyState{.title = FXPickerModel::kEmptyTitle, .symbol = ui::Symbol::puzzlepiece, .description = ""}
                .place();
            return;
        }
        ImGui::BeginChild("list", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
        // Rows touch each other, with no untappable gaps between them.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        const Font nameFont = systemFont(16, Weight::regular), makerFont = systemFont(12, Weight::regular);
        const float nameH = ui::measureText(nameFont, "Ag").y, makerH = ui::measureText(makerFont, "Ag").y;
        for (const FXComponentInfo& effect : model.effects()) {
            // Keyed by the component's id, since two effects may carry the same name.
            ImGui::PushID(effect.id.c_str());
            // Taken before the row handles its tap, so the spinner of a newly chosen effect shows
            // from the next frame. The rows after it ask rowsDisabled() anew and see a load
            // started in this frame.
            const bool loading = model.isLoading(effect);
            TRListRow{.disabled = model.rowsDisabled(),
                      .minHeight = 56,
                      .swipe = std::nullopt,
                      .action = [&model, &effect] { model.choose(effect); }}
                .place("row", [&](const ui::Rect& r) {
                    ImDrawList* dl = ImGui::GetWindowDrawList();
                    // Centres the two text lines with the 2 points between them: in a row of 56
                    // with heights 19 and 15, the name starts at 10 and the maker at 31, leaving
                    // 10 below.
                    const float top = r.y + (r.h - nameH - 2 - makerH) / 2;
                    // While loading, 32 more points are kept free for the spinner: in a row 300
                    // wide the text is cut at 252 instead of 284, and the spinner is centred at
                    // 272.
                    const float right = r.x + r.w - 16 - (loading ? 32 : 0);
                    ImGui::PushClipRect(r.min(), ImVec2(right, r.y + r.h), true);
                    ui::drawText(dl, nameFont, ImVec2(r.x + 16, top), TRPalette::text.packed(), effect.name);
                    ui::drawText(dl, makerFont, ImVec2(r.x + 16, top + nameH + 2), TRPalette::dim.packed(),
                                 effect.manufacturerName);
                    ImGui::PopClipRect();
                    if (loading) TRSpinner{.size = 20}.draw(dl, ImVec2(r.x + r.w - 28, r.y + r.h / 2));
                });
            ImGui::PopID();
        }
        ImGui::PopStyleVar();
        ImGui::EndChild();
    });
    ImGui::PopID();
}

// [SECTION] Input FX sheet

void drawFXChainSheet(FXChainModel& model, const std::function<void()>& done) {
    ImGui::PushID("fx.chain");
    if (TRNavigationBar{.title = FXChainModel::kTitle, .cancel = std::nullopt, .done = "Done"}.place("nav") ==
            TRNavigationBar::Action::done &&
        done)
        done();

    beginScrollView("scroll", model.version());
    // The platform's default padding on every side: controls inside take the width within it.
    ui::NarrowContentRegion narrowed = ui::NarrowContentRegion::by(kSheetPadding);
    ImGui::Indent(kSheetPadding);
    ImGui::Dummy(ImVec2(0, kSheetPadding - 14));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 14));
    // Fetched before the control runs and used for its tint only, so a switch recolours the
    // control in the next frame.
    const int patch = model.patch();
    TRSegmented<int>{.selection = {[&model] { return model.patch(); }, [&model](int p) { model.setPatch(p); }},
                     .options = {{"PATCH A", 0}, {"PATCH B", 1}},
                     .tint = patch == 0 ? TRPalette::violet : TRPalette::tealLight}
        .place("patch");
    // Read after the patch control has run, so the cards reflect whatever setPatch() did in this
    // frame.
    const FXChainModel::Layout layout = model.layout();
    bool removed = false;
    for (int slot : layout.cards) {
        // Each card pushes the same "card" id, so the slot number is what separates the state of
        // one card's controls from another's.
        ImGui::PushID(slot);
        removed = !drawFXNodeCard(model.card(slot));
        ImGui::PopID();
        // Leaves the loop only after PopID, which keeps the ID stack balanced.
        if (removed) break;  // the list is rebuilt next frame; nothing more of the old one
    }
    // After a removal the tile's slot also comes from the old layout, so the tile is skipped for
    // this frame. The optional is empty when there is no slot to offer.
    if (!removed && layout.addTile) {
        const int slot = *layout.addTile;
        TRAddTile{.minHeight = 52, .action = [&model, slot] { model.add(slot); }}.place("add");
    }
    // Adds 2 to the 14 points of spacing after the last item, which makes the lower padding 16.
    ImGui::Dummy(ImVec2(0, kSheetPadding - 14));
    ImGui::PopStyleVar();
    ImGui::Unindent(kSheetPadding);
    narrowed.restore();
    endScrollView();

    // The picker: however its sheet closes, the closing action runs once. It may run after this
    // sheet's model is gone (the parent closed first): the token keeps it from touching it then.
    ui::sheet<SlotRef>(
        routes::kFXPickerSheet, &model.pickerSlot,
        [&model](SlotRef&) {
            // Without a picker model the sheet draws no content instead of following a null
            // pointer.
            if (FXPickerModel* picker = model.picker()) drawFXPicker(*picker);
        },
        [token = model.token(), m = &model] {
            // `m` is a plain pointer and may be followed only while the lock is held.
            if (auto guard = token.lock()) m->pickerClosed();
        });
    // The effect's own view; its closing action drops the editor window with it.
    ui::sheet<SlotRef>(
        routes::kFXFullUISheet, &model.fullUISlot,
        [&model](SlotRef&) {
            // Done only clears the slot this sheet is bound to. drawFXFullUI goes on reading its
            // model after calling `done`, so the model must not be destroyed inside that callback;
            // fullUIClosed() runs from the closing action instead.
            if (FXFullUIModel* fullUI = model.fullUI()) drawFXFullUI(*fullUI, [&model] { model.fullUISlot.reset(); });
        },
        [token = model.token(), m = &model] {
            if (auto guard = token.lock()) m->fullUIClosed();
        });
    ImGui::PopID();
}

// [SECTION] Effect's own view

void drawFXFullUI(FXFullUIModel& model, const std::function<void()>& done) {
    ImGui::PushID("fullUI");
    if (TRNavigationBar{.title = model.title(), .cancel = std::nullopt, .done = "Done"}.place("nav") ==
            TRNavigationBar::Action::done &&
        done)
        done();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The area is at least 120 high even when less is left, so a spinner or note centred in it
    // keeps some room: 80 available still gives 120.
    const ui::Rect area{origin.x, origin.y, avail.x, std::max(avail.y, 120.0f)};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    switch (model.shown()) {
        case FXFullUIModel::Shown::waiting: TRSpinner{.size = 28}.draw(dl, area.center()); break;
        case FXFullUIModel::Shown::placeholder:
            TREmptyState{FXFullUIModel::kPlaceholderTitle, ui::Symbol::sliderPanel, ""}.draw(dl, area);
            break;
        case FXFullUIModel::Shown::editor:
            ui::drawTextCentered(dl, systemFont(14, Weight::regular), area.center(), TRPalette::dim.packed(),
                                 FXFullUIModel::kEditorNote);
            break;
    }
    // The cases above draw at coordinates of their own; this line claims the area in the layout.
    kit::placeAtCursor(ImVec2(area.w, area.h));
    ImGui::PopID();
}

// [SECTION] Presentation

void FXChainPresenter::present(const char* id, const ui::Presented& shown, int patch) {
    ui::sheet(
        id, shown,
        [this, &shown, patch] {
            // The model is made the first time the sheet draws its content and kept while it is
            // up. `patch` therefore counts only at that moment: a different value passed later
            // doesn't change an open sheet.
            if (!model_)
                model_ = std::make_unique<FXChainModel>(services_.chain, patch, services_.sampleRate,
                                                        services_.tickGoal, services_.queue, services_.requestEditor);
            drawFXChainSheet(*model_, shown.close);
        },
        [token = liveness_.token(), this] {
            // Dropping the model on close makes the next showing start afresh with the patch
            // passed then. The token covers a closing action that runs after the presenter is
            // gone, when `this` may no longer be used.
            if (auto guard = token.lock()) model_.reset();
        });
}

}  // namespace tavrel
