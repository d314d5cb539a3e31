// Draws the wave export sheet from its model; decides nothing.
#include <imgui.h>

#include <algorithm>
#include <optional>

#include "Tavrel/kit/TRTextField.h"
#include "Tavrel/share/ShareSheetsDrawing.h"
#include "Tavrel/share/WaveExportModel.h"

namespace tavrel::share {

namespace {
constexpr float kShapeHeight = 6 + 34 + 6;

// TALL and WIDE, side by side; the one tapped, if any.
std::optional<WaveExportModel::Orientation> drawShapes(ImDrawList* dl, const WaveExportModel& m, float width) {
    using O = WaveExportModel::Orientation;
    struct Shape {
        O orientation;
        const char* title;
        const char* line;
    };
    static constexpr Shape kShapes[] = {{O::vertical, "TALL", "9:16 \xe2\x80\x94 phone, stories"},
                                        {O::horizontal, "WIDE", "16:9 \xe2\x80\x94 desktop, players"}};
    // The two cells share the width less a gap of 8: at width 328 each is 160 wide and the second
    // starts 168 from the left.
    const float half = (width - 8) * 0.5f;
    // Both cells are placed from this saved corner, so nothing done to the cursor while drawing
    // one can shift the other.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    std::optional<O> chosen;
    for (int i = 0; i < 2; ++i) {
        const Shape& s = kShapes[i];
        // Read from the model, not from the tap below: a tap is stored after the drawing, so the
        // highlight moves on the next frame.
        const bool selected = m.orientation() == s.orientation;
        const ui::Rect r{row.x + i * (half + 8), row.y, half, kShapeHeight};
        if (selected) kit::fill(dl, r, TRPalette::panel);
        kit::strokeInside(dl, r, selected ? TRPalette::magenta.opacity(0.6f) : TRPalette::grey.opacity(0.22f));
        drawMenuRowLabel(dl, r, selected ? TRPalette::magenta : TRPalette::grey.opacity(0.3f), s.title, s.line,
                         selected ? TRPalette::bright : TRPalette::grey, 8);
        // Both cells pass the same name to tappedIn; the pushed index keeps their ids apart.
        ImGui::PushID(i);
        if (tappedIn("wave.shape", r)) chosen = s.orientation;
        ImGui::PopID();
    }
    // Shapes put in a draw list take no room in the layout, so this item reserves the row's height
    // and 14 of space below it.
    ImGui::Dummy(ImVec2(width, kShapeHeight + 14));
    return chosen;
}

// PLAYS 1× 2× 4×; the count tapped, if any.
std::optional<int> drawPlays(ImDrawList* dl, const WaveExportModel& m, float width) {
    const ImVec2 plays = ImGui::GetCursorScreenPos();
    ui::drawText(dl, monoFont(10, Weight::bold), ImVec2(plays.x, plays.y + 10), TRPalette::grey.packed(), "PLAYS");
    // The label column takes 56 and two gaps take 12. At width 308 that leaves 240, so each cell
    // is 80 wide and the third ends exactly at the right edge.
    const float x0 = plays.x + 56, each = (width - 56 - 2 * 6) / 3;
    std::optional<int> chosen;
    // The 3 here, the divisor and the gap count above must change together with kPlayChoices.
    for (int i = 0; i < 3; ++i) {
        const int n = WaveExportModel::kPlayChoices[i];
        // A stored count outside the choices, such as 3, leaves all the cells unlit.
        const bool selected = m.repeats() == n;
        const ui::Rect r{x0 + i * (each + 6), plays.y, each, 32};
        kit::fill(dl, r, selected ? TRPalette::magenta : TRPalette::panel);
        kit::strokeInside(dl, r, selected ? TRPalette::magenta : TRPalette::grey.opacity(0.3f));
        const std::string label = std::to_string(n) + "\xc3\x97";
        ui::drawTextCentered(dl, monoFont(14, Weight::semibold), r.center(),
                             (selected ? TRPalette::background : TRPalette::grey).packed(), label.c_str());
        // Starts at 100 to stay clear of the indices 0 and 1 that the shape cells push.
        ImGui::PushID(100 + i);
        if (tappedIn("wave.plays", r)) chosen = n;
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(width, 32 + 14));
    return chosen;
}

// EXPORT, or RENDERING… while the face renders; true when tapped.
bool drawExportButton(ImDrawList* dl, const WaveExportModel& m, float width) {
    const ui::Rect button = kit::placeAtCursor(ImVec2(width, 40));
    const bool rendering = m.rendering();
    kit::fill(dl, button, rendering ? TRPalette::panel : TRPalette::magenta);
    const std::string title = m.buttonTitle();
    ui::drawTextCentered(dl, monoFont(15, Weight::semibold), button.center(),
                         (rendering ? TRPalette::grey : TRPalette::background).packed(), title.c_str());
    // A tap is reported during a render too; exportPressed() is what ignores it.
    return tappedIn("wave.export", button);
}

// Wrapped within the sheet: a failure's whole text is its point.
void drawFailure(ImDrawList* dl, const std::string& failure, float width) {
    ImGui::Dummy(ImVec2(width, 14));
    const Font font = monoFont(11, Weight::regular);
    // ImGui takes a wrap width of 0 as no wrapping, so the floor of 1 keeps a very narrow sheet
    // wrapping.
    const float wrap = std::max(1.0f, width);
    // Measured with the same font and wrap width as the drawing below, so the reserved height fits
    // the lines really drawn.
    const ImVec2 size = ui::measureText(font, failure.c_str(), nullptr, wrap);
    const ui::Rect lines = kit::placeAtCursor(ImVec2(width, std::max(size.y, 22.0f)));
    dl->AddText(font.face, font.size, ImVec2(lines.x, lines.y), TRPalette::red.packed(), failure.c_str(), nullptr,
                wrap);
}

}  // namespace

void drawWaveExport(WaveExportModel& m) {
    const SheetColumn column("wave.column");
    const bool close = drawSheetHeader("WAVE VIDEO");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;

    // The field is given the model's own string, which exportPressed() reads later in this same
    // pass.
    TRTextField{.text = &m.name,
                .placeholder = "NAME",
                .font = labelFont(28),
                .color = TRPalette::pinkLight,
                .allCapitals = true}
        .place("wave.name");
    ImGui::Dummy(ImVec2(width, 14));
    const std::optional<WaveExportModel::Orientation> chosenShape = drawShapes(dl, m, width);
    const std::optional<int> chosenPlays = drawPlays(dl, m, width);
    const bool exportTapped = drawExportButton(dl, m, width);
    if (const auto failure = m.failureText()) drawFailure(dl, *failure, width);

    // One action per frame, after drawing.
    if (chosenShape) m.chooseOrientation(*chosenShape);
    if (chosenPlays) m.chooseRepeats(*chosenPlays);
    // Runs after both choices are stored, because exportPressed() reads the shape and the plays
    // back from the settings.
    if (exportTapped) m.exportPressed();
    // Comes last, so nothing here touches the model once the dismiss callback has run.
    if (close) m.close();
}

}  // namespace tavrel::share
