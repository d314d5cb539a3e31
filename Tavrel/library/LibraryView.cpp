// Reads the library screen's model and calls its actions; everything it decides is in
// LibraryViewModel.
// [SECTION] Pieces of a row
// [SECTION] The tabs
// [SECTION] The screen
#include "Tavrel/library/LibraryView.h"

#include <imgui.h>

#include <cstring>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRListRow.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRSegmented.h"
#include "Tavrel/library/WavePreview.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

// Wraps the app's own stores in adapters and delegates to the private constructor, which keeps
// them. The two adapters hold plain references, so `library` and `registry` must outlive the
// screen.
LibraryScreen::LibraryScreen(TavrelLibrary& library, QuorVaneShared& registry, audio::OutputOpener output,
                             dispatch::DispatchQueue& main)
    : LibraryScreen(std::make_unique<TavrelLibraryTakes>(library), std::make_unique<QuorVaneRegistry>(registry),
                    std::move(output), main) {}

// The model binds references to the two adapters and the player, so all three must be built before
// it. Members are built in the order the class declares them, not the order written here, so
// moving `model_` up in the header would hand it unbuilt objects.
LibraryScreen::LibraryScreen(std::unique_ptr<LibraryTakeStore> takes, std::unique_ptr<LibraryRegistry> registry,
                             audio::OutputOpener output, dispatch::DispatchQueue& main)
    : ownedTakes_(std::move(takes)),
      ownedRegistry_(std::move(registry)),
      player_(std::move(output), main),
      model_(*ownedTakes_, *ownedRegistry_, player_) {}

// Here `ownedTakes_` and `ownedRegistry_` stay null and the model refers straight to the caller's
// stores. Code in this class must therefore reach the stores through the model, not through the
// owned pointers.
LibraryScreen::LibraryScreen(LibraryTakeStore& takes, LibraryRegistry& registry, audio::OutputOpener output,
                             dispatch::DispatchQueue& main)
    : player_(std::move(output), main), model_(takes, registry, player_) {}

// Ends the liveness first, so a disappear action that arrives late finds its token dead and leaves
// the model alone. The preview is then stopped here directly, while the player and the model are
// still whole. A screen that already disappeared merely gets a second stop.
LibraryScreen::~LibraryScreen() {
    liveness_.end();
    model_.disappeared();
}

// Nothing is built yet: the maker keeps its own copy of `output` and hands a copy to each screen,
// while `library` and `main` are held by reference and must outlive the presenter.
LibraryPresenter::LibraryPresenter(TavrelLibrary& library, audio::OutputOpener output, dispatch::DispatchQueue& main)
    : make_([&library, output, &main] {
          return std::make_unique<LibraryScreen>(library, library.registry(), output, main);
      }) {}

LibraryPresenter::LibraryPresenter(LibraryTakeStore& takes, LibraryRegistry& registry, audio::OutputOpener output,
                                   dispatch::DispatchQueue& main)
    : make_([&takes, &registry, output, &main] {
          return std::make_unique<LibraryScreen>(takes, registry, output, main);
      }) {}

// The content action builds the screen on the first frame shown and reuses it on later frames, so
// tab, hidden owners and preview survive from frame to frame. The closing action drops it, and the
// next opening starts afresh.
void LibraryPresenter::present(const char* id, bool* shown) {
    ui::sheet(
        id, shown,
        [this, shown] {
            if (!screen_) screen_ = make_();
            // Done only clears the flag. The screen is still being drawn at that moment, so it
            // must not be destroyed from here; the sheet's closing action does that.
            drawLibraryView("library", *screen_, [shown] { *shown = false; });
        },
        [token = liveness_.token(), this] {
            // The presenter may be gone by the time the sheet closes, so `this` is touched only
            // while the token still locks.
            if (auto guard = token.lock()) screen_.reset();
        });
}

namespace {

constexpr float kPad = 16.0f;  // the platform's default padding
constexpr float kPlaySize = 34.0f;

// ---- [SECTION] Pieces of a row

struct RowItem {
    // The references point into the take or entry being drawn, so an item is good only while its
    // row is drawn and must not be kept. The chips and the problem text are made for the row and
    // are held by value.
    const family::UUID& id;
    const std::string& title;
    double durationSec;
    family::Date createdAt;
    const std::vector<float>& waveform;
    Color accent;
    std::vector<AppChip> chips;
    std::optional<std::string> problem{};  // what is wrong with its file, in red after the meta line
};

// The play button's square in a row whose content starts at `origin`.
ui::Rect playRect(ImVec2 origin) {
    // Centred in the row's height: (66 - 34) / 2 puts the square 16 points below the row's top.
    // Drawing and hit testing both use this rectangle, so the visible button and its touch area
    // stay together.
    return {origin.x, origin.y + (kLibraryRowHeight - kPlaySize) * 0.5f, kPlaySize, kPlaySize};
}

// Shared by both tabs. `r` is the row already inset by the padding; the play square sits at its
// left, and the title, wave and meta line are stacked to the right of it.
void drawRowContent(ImDrawList* dl, const ui::Rect& r, const RowItem& item, bool playing) {
    const ui::Rect play = playRect(r.min());
    kit::fill(dl, play, TRPalette::panel);
    ui::drawSymbol(dl, playing ? ui::Symbol::stopFill : ui::Symbol::playFill, play.center(), 15, item.accent.packed());

    const float x = play.x + play.w + 10;
    // A row narrower than the button and its gap gives zero here rather than a negative width.
    const float w = std::max(0.0f, r.x + r.w - x);
    const Font title = monoFont(13, Weight::semibold), meta = monoFont(10, Weight::regular),
               chip = monoFont(9, Weight::bold);
    // Heights come from a fixed sample with an ascender and a descender, so the lines sit at the
    // same place in every row, whatever the title holds.
    const float titleH = ui::measureText(title, "Ag").y, metaH = ui::measureText(meta, "Ag").y;
    const float top = r.y + (kLibraryRowHeight - (titleH + 3 + kLibraryWaveHeight + 3 + metaH)) * 0.5f;

    // Chips from the trailing edge; the title keeps at least 4 points clear of them.
    float chipsW = 0;
    // Each chip takes its letter's width, 8 points of padding and a 5 point gap.
    for (const AppChip& c : item.chips) chipsW += ui::measureText(chip, c.letter.c_str()).x + 8 + 5;
    // The last chip needs no gap after it, so 5 is given back. With two letters 6 wide, `chipsW`
    // is 38 and the first chip starts 33 before the edge; it is 14 wide, the second starts 14
    // before the edge and ends exactly on it.
    float cx = x + w - chipsW + 5;
    for (const AppChip& c : item.chips) {
        const ImVec2 s = ui::measureText(chip, c.letter.c_str());
        const ui::Rect box{cx, top + (titleH - s.y - 2) * 0.5f, s.x + 8, s.y + 2};
        kit::fill(dl, box, accentColor(c.app));
        ui::drawText(dl, chip, ImVec2(box.x + 4, box.y + 1), TRPalette::background.packed(), c.letter);
        cx += box.w + 5;
    }
    const float titleRight = x + std::max(0.0f, w - chipsW - 4);
    // Long titles are cut here rather than shortened. The clip is intersected with the one in
    // force, so a half-scrolled row still cannot draw outside its list.
    dl->PushClipRect(ImVec2(x, r.y), ImVec2(titleRight, r.y + r.h), true);
    ui::drawText(dl, title, ImVec2(x, top), TRPalette::bright.packed(), item.title);
    dl->PopClipRect();

    WavePreview{.bins = item.waveform, .color = item.accent.opacity(0.75f)}.draw(
        dl, {x, top + titleH + 3, w, kLibraryWaveHeight});
    const std::string line = LibraryViewModel::metaLine(item.durationSec, item.createdAt);
    const ImVec2 at(x, top + titleH + 3 + kLibraryWaveHeight + 3);
    ui::drawText(dl, meta, at, TRPalette::grey.packed(), line);
    // Starts where the meta line ends, hence the measuring of the same text in the same font.
    if (item.problem)
        ui::drawText(dl, meta, ImVec2(at.x + ui::measureText(meta, line.c_str()).x, at.y), TRPalette::red.packed(),
                     " \u00B7 " + *item.problem);
}

void emptyRow(const char* message) {
    const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, 44));
    ui::drawText(ImGui::GetWindowDrawList(), monoFont(12, Weight::regular), ImVec2(r.x + kPad, r.y + 14),
                 TRPalette::grey.packed(), message);
}

// Half a point above the bottom edge, so the line stays inside its own row and the next row does
// not paint over it.
void separator(ImDrawList* dl, const ui::Rect& r) {
    dl->AddLine(ImVec2(r.x, r.y + r.h - 0.5f), ImVec2(r.x + r.w, r.y + r.h - 0.5f),
                TRPalette::grey.opacity(0.15f).packed());
}

// ---- [SECTION] The tabs

void drawTakes(LibraryViewModel& m) {
    ImGui::BeginChild("takes", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    if (auto empty = m.takesEmptyText()) emptyRow(empty->c_str());
    const std::vector<TavrelTake>& takes = m.takes();
    // Taps are noted as row indexes while drawing and carried out after the child window ends.
    std::optional<std::size_t> play, remove;
    ImGuiListClipper clipper;
    // The clipper steps through only the rows in view and works out their positions from this
    // fixed height, so each row must be exactly `kLibraryRowHeight` tall or scrolling drifts.
    clipper.Begin(static_cast<int>(takes.size()), kLibraryRowHeight);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const TavrelTake& take = takes[static_cast<std::size_t>(i)];
            // The take's own id, not its index: after a deletion the rows below move up, and an
            // index would pass the deleted row's widget state to its neighbour.
            ImGui::PushID(take.id.upperString().c_str());
            // The play button claims its presses before the row's swipe does.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ui::Rect button = playRect(ImVec2(at.x + kPad, at.y));
            if (ui::current().dragTapBehavior(ImGui::GetID("play"), button).releasedInside)
                play = static_cast<std::size_t>(i);
            const RowItem item{take.id,         take.title, take.durationSec,   take.createdAt, take.waveform,
                               TRPalette::teal, {},         m.fileProblem(take)};
            const bool playing = m.isPlaying(take.id);
            const TRListRow row{.minHeight = kLibraryRowHeight,
                                .swipe = SwipeAction{"Delete", true, [&remove, i] { remove = i; }},
                                .action = {}};
            row.place("row", [&](const ui::Rect& r) {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                drawRowContent(dl, {r.x + kPad, r.y, r.w - 2 * kPad, r.h}, item, playing);
            });
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    // Acted on after the list: both change what the loop above was reading.
    if (play) m.previewTake(takes[*play]);
    // Last, because removing a row makes the noted indexes and the `takes` reference stale.
    if (remove) m.deleteTake(takes[*remove]);
}

// One chip per owner, filled with the owner's accent while its loops are shown and with the panel
// colour while they are hidden. With no owners it takes up no space.
void drawOwnerBar(LibraryViewModel& m) {
    const std::vector<std::string>& owners = m.owners();
    if (owners.empty()) return;
    const Font font = monoFont(10, Weight::bold);
    const float h = ui::measureText(font, "Ag").y + 6;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    float x = start.x + kPad;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<std::string> tapped;
    for (const std::string& owner : owners) {
        const std::string label = LibraryViewModel::ownerLabel(owner);
        const ImVec2 s = ui::measureText(font, label.c_str());
        const ui::Rect chip{x, start.y, s.x + 16, h};
        if (ui::current().dragTapBehavior(ImGui::GetID(owner.c_str()), chip).releasedInside) tapped = owner;
        const bool hidden = m.isHidden(owner);
        kit::fill(dl, chip, hidden ? TRPalette::panel : accentColor(owner));
        ui::drawText(dl, font, ImVec2(chip.x + 8, chip.y + 3),
                     (hidden ? TRPalette::grey : TRPalette::background).packed(), label);
        x += chip.w + 6;
    }
    // The chips are painted straight into the draw list, which does not move ImGui's cursor; this
    // reserves their height and 4 points below them.
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, h + 4));
    // Toggled after the loop, so all chips of this frame show the same state. The list is fetched
    // after this bar is drawn, so it already follows the change in the same frame.
    if (tapped) m.toggleHidden(*tapped);
}

void drawShared(LibraryViewModel& m) {
    drawOwnerBar(m);
    ImGui::BeginChild("shared", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    if (auto empty = m.sharedEmptyText()) emptyRow(empty->c_str());
    // Pointers into the registry's entries, kept by the model. Nothing in the loop may reload the
    // registry, or they would dangle.
    const std::vector<const SuiteEntry*>& entries = m.visibleEntries();
    std::optional<std::size_t> play;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()), kLibraryRowHeight);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const SuiteEntry& e = *entries[static_cast<std::size_t>(i)];
            ImGui::PushID(i);
            const ui::Rect r = kit::placeAtCursor(ImVec2(ImGui::GetContentRegionAvail().x, kLibraryRowHeight));
            const ui::Rect content{r.x + kPad, r.y, r.w - 2 * kPad, r.h};
            // Only the play square reacts to a press; rows here have no swipe, as entries of other
            // apps cannot be deleted from this screen.
            if (ui::current().dragTapBehavior(ImGui::GetID("play"), playRect(content.min())).releasedInside)
                play = static_cast<std::size_t>(i);
            const RowItem item{e.id,
                               e.title,
                               e.durationSec,
                               e.createdAt,
                               e.waveform,
                               accentColor(e.owner),
                               LibraryViewModel::appChips(e.apps)};
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->PushClipRect(r.min(), r.max(), true);
            drawRowContent(dl, content, item, m.isPlaying(e.id));
            dl->PopClipRect();
            separator(dl, r);
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    if (play) m.previewEntry(*entries[*play]);
}

// Draws the import button and, below it, the hint as centred lines. The tap is read at the top but
// acted on at the end, once the layout is complete.
void drawImportSection(LibraryViewModel& m) {
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ui::Rect button{at.x + kPad, at.y, w - 2 * kPad, 46};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool tapped = ui::current().dragTapBehavior(ImGui::GetID("import"), button).releasedInside;
    kit::fill(dl, button, TRPalette::panel);
    kit::strokeInside(dl, button, TRPalette::grey.opacity(0.3f));
    ui::drawTextCentered(dl, monoFont(15, Weight::semibold), button.center(), TRPalette::bright.packed(), "IMPORT WAV");
    ImGui::Dummy(ImVec2(w, 46 + 16));
    const Font hint = monoFont(11, Weight::regular);
    const float wrap = w - 2 * kPad;
    // Measured as one wrapped block only for its height, which is reserved after the lines have
    // been painted by hand.
    const ImVec2 hs = ui::measureText(hint, LibraryViewModel::kImportHint, nullptr, wrap);
    const ImVec2 h0 = ImGui::GetCursorScreenPos();
    // Lines centred: ImGui wraps flush left, so each line is measured and placed by hand.
    const char* text = LibraryViewModel::kImportHint;
    const char* end = text + std::strlen(text);
    float y = h0.y;
    while (text < end) {
        const char* lineEnd =
            hint.face ? hint.face->CalcWordWrapPositionA(hint.size / hint.face->FontSize, text, end, wrap) : end;
        // If not even one character fits, the wrap position does not advance; taking the whole
        // rest as one line keeps the loop from running forever.
        if (lineEnd == text) lineEnd = end;
        const ImVec2 ls = ui::measureText(hint, text, lineEnd);
        ui::drawText(dl, hint, ImVec2(h0.x + (w - ls.x) * 0.5f, y), TRPalette::grey.packed(), text, lineEnd);
        y += ls.y;
        // The spaces at the break are skipped, since leading blanks would push the next line off
        // centre.
        text = lineEnd;
        while (text < end && *text == ' ') ++text;
    }
    ImGui::Dummy(ImVec2(w, hs.y));
    if (tapped) m.openImporter();
}

}  // namespace

// ---- [SECTION] The screen

void drawLibraryView(const char* id, LibraryScreen& screen, const std::function<void()>& dismiss) {
    LibraryViewModel& m = screen.model();
    ImGui::PushID(id);
    // Appearing runs while the screen exists, so it needs no guard. Disappearing may come after
    // the screen's destruction, when `m` would dangle, so it is wrapped in the token.
    ui::viewLifetime(
        "lifetime", [&m] { m.appeared(); }, screen.token().wrap([&m] { m.disappeared(); }));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    kit::fill(dl, {o.x, o.y, ImGui::GetWindowWidth(), ImGui::GetWindowHeight()}, TRPalette::background);

    const TRNavigationBar bar{"LIBRARY", std::nullopt, "Done"};
    const bool done = bar.place("nav") == TRNavigationBar::Action::done;

    ImGui::Dummy(ImVec2(0, 10));
    // The selector writes into this copy. The model keeps its old tab until the frame is drawn, so
    // the content below always matches one tab.
    int tab = m.tab();
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + kPad);
    ImGui::BeginChild("tabs", ImVec2(ImGui::GetContentRegionAvail().x - kPad, 34), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    const TRSegmented<int> selector{&tab,
                                    {{"COLLECTIONS", LibraryViewModel::collections},
                                     {"QUORVANE", LibraryViewModel::quorvane},
                                     {"FOLDERS", LibraryViewModel::folders}},
                                    TRPalette::magenta};
    selector.place("tab");
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 10));

    switch (m.tab()) {
        case LibraryViewModel::collections: drawTakes(m); break;
        case LibraryViewModel::quorvane: drawShared(m); break;
        default: drawImportSection(m); break;
    }

    ui::sheet<ui::FileBrowserModel>(routes::kImportSheet, &m.importer(), [&m](ui::FileBrowserModel& browser) {
        ui::drawFileBrowser("browser", browser);
        // Closing destroys the browser that `browser` refers to, so this must stay the last use of
        // it.
        if (browser.done()) m.importerClosed();
    });
    ImGui::PopID();
    // Choosing QUORVANE reloads the registry, which may replace the entries the shared list points
    // into, so the change waits until drawing is over.
    if (tab != m.tab()) m.selectTab(tab);
    if (done && dismiss) dismiss();
}

}  // namespace tavrel
