// [SECTION] Layout
// [SECTION] Pieces: fading, meters, logo
// [SECTION] The column
// [SECTION] Sheets
//
// Reads the model and calls its actions; everything it decides is in ContentViewModel.
#include "Tavrel/face/ContentView.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Tavrel/face/AudioSettingsView.h"
#include "Tavrel/face/FXScreens.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/Routes.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/TRBlockToggle.h"
#include "Tavrel/kit/TRModePad.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRPane.h"
#include "Tavrel/kit/TRToolButton.h"
#include "Tavrel/library/LibraryView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageTexture.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

// ---- [SECTION] Layout ----

ContentViewLayout ContentViewLayout::at(ImVec2 display) {
    ContentViewLayout l;
    const float x0 = kMargin, x1 = std::max(display.x - kMargin, x0 + 2 * kMeterWidth);
    const float top = kMargin;
    l.logo = {display.x * 0.5f - 80.0f, top + 8.0f, 160.0f, 44.0f};
    const float row = top + kHeaderHeight;
    l.inputMeter = {x0, row, kMeterWidth, kMeterHeight};
    l.outputMeter = {x1 - kMeterWidth, row, kMeterWidth, kMeterHeight};
    const float inner = x1 - x0 - 2 * kMeterWidth;
    l.strip = {x0 + kMeterWidth, row, inner, kStripHeight};
    l.record = {x0 + kMeterWidth, row + kStripHeight, inner, kTransportHeight};
    return l;
}

// ---- [SECTION] Pieces ----

namespace {

// Panels drawn at the face opacity: every vertex drawn in the scope has its alpha scaled, so
// the camera picture shows through controls that draw with their own colours.
class Faded {
public:
    explicit Faded(double opacity)
        : dl_(ImGui::GetWindowDrawList()), start_(dl_->VtxBuffer.Size), opacity_(static_cast<float>(opacity)) {}
    ~Faded() {
        if (opacity_ >= 1.0f) return;
        for (int i = start_; i < dl_->VtxBuffer.Size; ++i) {
            ImU32& col = dl_->VtxBuffer[i].col;
            const auto a = static_cast<ImU32>(((col >> IM_COL32_A_SHIFT) & 0xFF) * opacity_ + 0.5f);
            col = (col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
        }
    }
    Faded(const Faded&) = delete;
    Faded& operator=(const Faded&) = delete;

private:
    ImDrawList* dl_;
    int start_;
    float opacity_;
};

// Recolours the vertices drawn since `start` from `top` (at rect.y) to `bottom` (at its foot).
void verticalGradient(ImDrawList* dl, int start, const ui::Rect& r, Color top, Color bottom) {
    for (int i = start; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& v = dl->VtxBuffer[i];
        const float t = r.h > 0 ? std::clamp((v.pos.y - r.y) / r.h, 0.0f, 1.0f) : 0.0f;
        const Color c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                      1.0f};
        const ImU32 alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
        v.col = (c.packed() & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
    }
}

void drawMeter(ImDrawList* dl, const ui::Rect& r, Color colour, const char* label, float fillL, float fillR) {
    kit::fill(dl, r, TRPalette::panel);
    const float barW = (r.w - 2.0f) * 0.5f;
    const float fills[2] = {fillL, fillR};
    for (int c = 0; c < 2; ++c) {
        const float h = fills[c] * r.h;
        const float x = r.x + c * (barW + 2.0f);
        dl->AddRectFilled(ImVec2(x, r.y + r.h - h), ImVec2(x + barW, r.y + r.h), colour.packed());
    }
    const Font font = labelFont(14);
    const ImVec2 size = ui::measureText(font, label);
    ui::drawText(dl, font, ImVec2(r.x + (r.w - size.x) * 0.5f, r.y + 1.0f), TRPalette::text.packed(), label);
}

// Until its own screen lands a sheet shows its title and closes with "Done".
void drawDoneCard(const char* title, const std::function<void()>& done) {
    if (TRNavigationBar{title, std::nullopt, "Done"}.place("bar") == TRNavigationBar::Action::done) done();
}

}  // namespace

struct ContentView::Pictures {
    ui::ImageTexture strip;  // the painted bins
    uint64_t paintedTick = ~0ull;
    int width = 0, height = 0;
    ui::EasedValue logoGlow;
};

ContentView::ContentView(ContentViewModel& model, FaceGuide& guide)
    : m_(model),
      guide_(guide),
      pictures_(std::make_unique<Pictures>()),
      fxSheet_(std::make_unique<FXChainPresenter>(
          FXChainPresenter::Services{model.engine.inputFX, [&model] { return model.engine.sampleRate.load(); },
                                     [&model](std::string_view goal) { model.training().tick(std::string(goal)); }})),
      librarySheet_(std::make_unique<LibraryPresenter>(model.library())) {}

ContentView::~ContentView() = default;

// ---- [SECTION] The column ----

void ContentView::draw() {
    m_.beginFrame();
    const ContentViewLayout layout = ContentViewLayout::at(ImGui::GetIO().DisplaySize);
    drawHeader(layout);
    drawLevelRow(layout);

    const float x0 = ContentViewLayout::kMargin;
    ImGui::SetCursorScreenPos(ImVec2(x0, layout.inputMeter.y + ContentViewLayout::kMeterHeight + 12.0f));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(-1);
    const float width = layout.outputMeter.x + layout.outputMeter.w - x0;
    ImGui::BeginChild("face.lower", ImVec2(width, 0), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    drawMixer();
    drawOutputPane();
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();

    drawSheets();
}

void ContentView::drawHeader(const ContentViewLayout& layout) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    {
        Faded faded(m_.faceOpacity());
        drawTopBar();
    }

    // The logo flares with the input: a white copy and a pink glow at the louder channel's level.
    const ui::Rect r = layout.logo;
    const double now = ui::current().now();
    ui::EasedValue& glowAnimation = pictures_->logoGlow;
    if (glowAnimation.target() != m_.logoGlow()) glowAnimation.animate(m_.logoGlow(), {ui::Curve::easeOut, 0.08}, now);
    const float glow = static_cast<float>(glowAnimation.value(now));
    if (glowAnimation.isMoving(now)) ui::current().requestRedraw();

    const Font font = labelFont(ContentViewLayout::kLogoSize);
    const ImVec2 size = ui::measureText(font, "TAVREL");
    const ImVec2 at(r.x + (r.w - size.x) * 0.5f, r.y + (r.h - size.y) * 0.5f);
    if (glow > 0) {
        const ImU32 shadow = TRPalette::pinkLight.opacity(0.6f * glow * 0.18f).packed();
        for (int i = 0; i < 8; ++i) {
            const float a = static_cast<float>(i) * 0.785398f;
            ui::drawText(dl, font, ImVec2(at.x + 4.0f * std::cos(a), at.y + 4.0f * std::sin(a)), shadow, "TAVREL");
        }
    }
    const int start = dl->VtxBuffer.Size;
    ui::drawText(dl, font, at, IM_COL32_WHITE, "TAVREL");
    verticalGradient(dl, start, {at.x, at.y, size.x, size.y}, TRPalette::pinkLight, TRPalette::pink);
    if (glow > 0) ui::drawText(dl, font, at, Color::white(1.0f).opacity(0.9f * glow).packed(), "TAVREL");

    // "What is this?": the info overlay.
    if (ui::current().dragTapBehavior(ImGui::GetID("face.logo"), r).releasedInside) guide_.overlay().open();
}

void ContentView::drawTopBar() {
    // The top bar's own screens replace these buttons; the flags they set are the face's.
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::SetCursorScreenPos(
        ImVec2(origin.x + ContentViewLayout::kMargin, origin.y + ContentViewLayout::kMargin + 16));
    const Font font = monoFont(11, Weight::bold);
    const ImVec2 size(78, 28);
    const auto button = [&](const char* id, const char* label, bool& flag) {
        if (TRToolButtonStyle{flag, TRPalette::accent, false}.button(id, label, size, font)) flag = true;
        ImGui::SameLine(0, 6);
    };
    button("face.top.library", "LIBRARY", m_.showLibrary);
    button("face.top.share", "SHARE", m_.showShare);
    button("face.top.wave", "VIDEO", m_.showWaveExport);
    button("face.top.settings", "AUDIO", m_.showSettings);
    // The camera button's colour says whether the camera shows during playback.
    const ui::Rect cam = kit::placeAtCursor(ImVec2(32, 28));
    ui::drawSymbol(ImGui::GetWindowDrawList(), ui::Symbol::cameraFill, cam.center(), 18,
                   m_.cameraButtonTint().packed());
}

void ContentView::drawLevelRow(const ContentViewLayout& layout) {
    Faded faded(m_.faceOpacity());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    drawMeter(dl, layout.inputMeter, TRPalette::tealLight, "I", m_.inputFill(0), m_.inputFill(1));
    drawStrip(layout.strip);
    drawRecordButton(layout.record);
    drawMeter(dl, layout.outputMeter, TRPalette::teal, "O", m_.outputFill(0), m_.outputFill(1));
}

void ContentView::drawStrip(const ui::Rect& r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r, TRPalette::panel);

    const ui::DragTap drag = ui::current().dragTapBehavior(ImGui::GetID("face.strip"), r);
    for (const ImVec2& p : drag.changes) m_.scrubChanged(p.x - r.x, r.w);
    if (drag.released || drag.cancelled) m_.scrubEnded();

    const double p = std::max(std::min(m_.progress, 1.0), 0.0);
    dl->AddLine(ImVec2(r.x, r.y + r.h * 0.5f), ImVec2(r.x + r.w, r.y + r.h * 0.5f),
                TRPalette::dim.opacity(0.4f).packed(), 1.0f);

    // The painter's picture, repainted once per tick; a headless frame has no GL to show it on.
    const int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
    if (ImGui::GetIO().BackendRendererName && !m_.wave.empty() && w > 0 && h > 0) {
        if (pictures_->paintedTick != m_.ticks() || pictures_->width != w || pictures_->height != h) {
            if (const image::ImageRef picture = m_.paintWave(w, h)) pictures_->strip.upload(*picture);
            pictures_->paintedTick = m_.ticks();
            pictures_->width = w;
            pictures_->height = h;
        }
        pictures_->strip.draw(dl, r.min(), r.max());
    }

    const float x = r.x + r.w * static_cast<float>(p);
    dl->AddLine(ImVec2(x, r.y), ImVec2(x, r.y + r.h), m_.playheadColor().packed(), 2.0f);

    if (m_.showsPrompt()) {
        const Font font = monoFont(11, Weight::bold);
        const char* prompt = "PRESS \xe2\x97\x8f TO START";
        const ImVec2 size = ui::measureText(font, prompt);
        ui::drawText(dl, font, ImVec2(r.x + (r.w - size.x) * 0.5f, r.y + (r.h - size.y) * 0.5f),
                     TRPalette::dim.packed(), prompt);
    }
}

void ContentView::drawRecordButton(const ui::Rect& r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ui::current().dragTapBehavior(ImGui::GetID("face.record"), r).releasedInside) m_.recordPressed();
    const ContentViewModel::RecordLook look = m_.recordLook();
    kit::fill(dl, r, look.background);
    if (look.glow > 0)
        for (int i = 3; i >= 1; --i)
            dl->AddCircleFilled(r.center(), 11.0f + 2.0f * i,
                                TRPalette::red.opacity(static_cast<float>(look.glow) * 0.18f).packed());
    ui::drawSymbol(dl, ui::Symbol::circleFill, r.center(), 22,
                   TRPalette::red.opacity(static_cast<float>(look.symbolOpacity)).packed());
}

void ContentView::drawMixer() {
    Faded faded(m_.faceOpacity());
    TRModePad{
        {TRPadMode{
            "VOL / PAN", "PAN", "VOL", m_.panPadBinding(), m_.volumePadBinding(), TRPalette::accent, {}, {}, {}, {}}},
        &m_.padMode,
        130}
        .place("face.pad");
    ImGui::Dummy(ImVec2(0, 1));
}

void ContentView::drawOutputPane() {
    Faded faded(m_.faceOpacity());
    TRPane{"OUTPUT"}.place("face.output", [&] {
        TRBlockToggle{"MONITOR", m_.monitorBinding(), TRPalette::accent}.place("face.monitor");
        ImGui::SameLine(0, 12);
        TRBlockToggle{"QUANT", m_.wholePassBinding(), TRPalette::text}.place("face.quant");
    });
}

// ---- [SECTION] Sheets ----

// One flag and one draw call per sheet, in the face's order; a screen replaces its card here.
void ContentView::drawSheets() {
    ContentViewModel& m = m_;
    ui::sheet(routes::kShareSheet, &m.showShare, [&m] { drawDoneCard("Share", [&m] { m.showShare = false; }); });
    ui::sheet(routes::kWaveExportSheet, &m.showWaveExport,
              [&m] { drawDoneCard("Wave Video", [&m] { m.showWaveExport = false; }); });
    ui::sheet(
        routes::kSettingsSheet, &m.showSettings, [&m] { drawAudioSettings(m.audioSettings()); },
        [&m] { m.settingsClosed(); });
    fxSheet_->present(routes::kFXChainSheet, &m.showFXChain, m.fxOpenPatch);
    ui::sheet<ContentViewModel::ShareItem>(routes::kShareItemSheet, &m.shareItem, [&m](ContentViewModel::ShareItem&) {
        drawDoneCard("Share", [&m] { m.shareItem.reset(); });
    });
    librarySheet_->present(routes::kLibrarySheet, &m.showLibrary);
}

}  // namespace tavrel
