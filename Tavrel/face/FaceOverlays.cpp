#include "Tavrel/face/FaceOverlays.h"

#include <imgui.h>

#include <algorithm>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

void drawWallToast(ContentViewModel& m) {
    if (!m.share().wallShared()) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const ImVec2 size(150, 44);
    // The face's top trailing corner, as the training tab keeps to its trailing edge.
    const ui::Rect r{display.x - size.x, 6, size.x, size.y};
    dl->AddRectFilled(r.min(), r.max(), TRPalette::teal.packed(), 8.0f);
    dl->AddRect(r.min(), r.max(), TRPalette::background.opacity(0.25f).packed(), 8.0f);
    ui::drawSymbol(dl, ui::Symbol::chevronLeft, ImVec2(r.x + 9 + 6, r.y + r.h * 0.5f), 13,
                   TRPalette::background.packed(), false, 1.6f);
    ui::drawText(dl, systemFont(9, Weight::bold), ImVec2(r.x + 30, r.y + 9), TRPalette::background.packed(), "SHARED!");
    ui::drawText(dl, systemFont(11, Weight::bold), ImVec2(r.x + 30, r.y + 21), TRPalette::background.packed(),
                 "OPEN THE WALL");
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID("face.wallToast"), r);
    if (tap.tapped && tap.releasedInside) m.share().wallToastTapped();
}

// A red bar across the foot of the face, over every sheet: a performer must not quit believing
// a loop is kept when it is not.
void drawSaveProblem(ContentViewModel& m) {
    const std::optional<std::string> problem = m.share().saveProblem();
    if (!problem) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const Font font = monoFont(12, Weight::bold);
    const float width = std::min(display.x - 24, 640.0f);
    const ImVec2 text = ui::measureText(font, problem->c_str(), nullptr, width - 56);
    const ui::Rect r{(display.x - width) * 0.5f, display.y - text.y - 32, width, text.y + 20};
    dl->AddRectFilled(r.min(), r.max(), TRPalette::red.packed(), 8.0f);
    ui::drawTextCentered(dl, systemFont(18, Weight::regular), ImVec2(r.x + r.w - 20, r.y + r.h * 0.5f),
                         TRPalette::background.packed(), "\u00D7");
    dl->AddText(font.face, font.size, ImVec2(r.x + 14, r.y + 10), TRPalette::background.packed(), problem->c_str(),
                problem->c_str() + problem->size(), width - 56);
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID("face.saveProblem"), r);
    if (tap.tapped && tap.releasedInside) m.share().saveProblemTapped();
}

// What became of the current take's load, across the top of the face until tapped away: a take
// that did not load, or did not load whole, must not pass for the one the performer saved. It
// gives way to a sheet, whose buttons it would cover, and is back once the sheet goes.
void drawTakeNotice(ContentViewModel& m) {
    const std::optional<std::string>& notice = m.memory().takeNotice();
    if (!notice || ui::current().modalLayerWasUp()) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const Font font = monoFont(12, Weight::bold);
    const float width = std::min(display.x - 24, 640.0f);
    const ImVec2 text = ui::measureText(font, notice->c_str(), nullptr, width - 56);
    const ui::Rect r{(display.x - width) * 0.5f, 56, width, text.y + 20};
    dl->AddRectFilled(r.min(), r.max(), TRPalette::amber.packed(), 8.0f);
    ui::drawTextCentered(dl, systemFont(18, Weight::regular), ImVec2(r.x + r.w - 20, r.y + r.h * 0.5f),
                         TRPalette::background.packed(), "\u00D7");
    dl->AddText(font.face, font.size, ImVec2(r.x + 14, r.y + 10), TRPalette::background.packed(), notice->c_str(),
                notice->c_str() + notice->size(), width - 56);
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID("face.takeNotice"), r);
    if (tap.tapped && tap.releasedInside) m.memory().dismissTakeNotice();
}

namespace {
// A bar of wrapped text across the foot of the face, `lift` above the bottom edge: where
// drawSaveProblem puts its bar.
ui::Rect footBar(const Font& font, const std::string& text, float lift) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = std::min(display.x - 24, 640.0f);
    const ImVec2 size = ui::measureText(font, text.c_str(), nullptr, width - 56);
    return {(display.x - width) * 0.5f, display.y - size.y - 32 - lift, width, size.y + 20};
}
}  // namespace

// A lasting bar while the loop plays into no device, above a save problem when both show: a
// performer hearing nothing must see why. A tap opens the Audio sheet, whose Retry tries now.
// It gives way to any sheet, whose buttons it would cover, and is back once the sheet goes.
void drawAudioNotice(ContentViewModel& m) {
    std::optional<std::string> notice = audioOutputNotice(m.engine.output(), m.engine.waitingForServer());
    // The Audio sheet shows it beside its Retry.
    if (!notice || m.showSettings || ui::current().modalLayerWasUp()) return;
    *notice += " Tap here to retry.";
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const Font font = monoFont(12, Weight::bold);
    float lift = 0;
    if (const std::optional<std::string> problem = m.share().saveProblem()) lift = footBar(font, *problem, 0).h + 8;
    const ui::Rect r = footBar(font, *notice, lift);
    dl->AddRectFilled(r.min(), r.max(), TRPalette::panel.packed(), 8.0f);
    dl->AddRect(r.min(), r.max(), TRPalette::red.packed(), 8.0f, 0, 2.0f);
    dl->AddText(font.face, font.size, ImVec2(r.x + 14, r.y + 10), TRPalette::red.packed(), notice->c_str(),
                notice->c_str() + notice->size(), r.w - 56);
    const ui::DragTap tap = ui::current().dragTapBehavior(ImGui::GetID("face.audioNotice"), r);
    if (tap.tapped && tap.releasedInside) m.showSettings = true;
}

}  // namespace tavrel
