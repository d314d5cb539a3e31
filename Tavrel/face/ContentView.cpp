// [SECTION] Layout
// [SECTION] Pieces: fading, meters, logo
// [SECTION] The column
// [SECTION] The transport row
// [SECTION] The mixer, the FX pane and the output pane
// [SECTION] Sheets
//
// Reads the model and calls its actions; everything it decides is in ContentViewModel.
#include "Tavrel/face/ContentView.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/AudioSettingsView.h"
#include "Tavrel/face/CameraBackgroundView.h"
#include "Tavrel/face/FXScreens.h"
#include "Tavrel/face/FaceGuide.h"
#include "Tavrel/face/FaceOverlays.h"
#include "Tavrel/face/PluginEditors.h"
#include "Tavrel/face/TopBar.h"
#include "Tavrel/face/VideoPassthroughSettingsView.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/KitLayout.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRBlockSelector.h"
#include "Tavrel/kit/TRBlockToggle.h"
#include "Tavrel/kit/TRFader.h"
#include "Tavrel/kit/TRModePad.h"
#include "Tavrel/kit/TRNavigation.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRPane.h"
#include "Tavrel/kit/TRToolButton.h"
#include "Tavrel/library/LibraryView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ContentRegion.h"
#include "platform/ui/ImageTexture.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

// ---- [SECTION] Layout ----

ContentViewLayout ContentViewLayout::at(ImVec2 display) {
    // Works down from the margin: the logo, then the meter row, with the strip and the transport
    // row sharing the width between the two meters. The rects are display coordinates and drawing
    // uses them unchanged.
    ContentViewLayout l;
    // The right edge never comes closer than two meter widths to the left one, so on a very narrow
    // window the meters touch instead of crossing and `inner` below cannot go negative.
    const float x0 = kMargin, x1 = std::max(display.x - kMargin, x0 + 2 * kMeterWidth);
    const float top = kMargin;
    // Centred, unless the window is too narrow for that to clear the top bar: then beside it.
    const ui::Rect lastButton = TopBarLayout::button(TopBarLayout::settings, ImVec2(kMargin, kMargin + 14));
    // The logo is 160 wide, so 80 left of the middle centres it: a 1000 px display puts it at 420
    // unless the settings button ends further right. The origin given for that button has to stay
    // the one drawTopBar() uses, or the logo clears a place where the button is not.
    l.logo = {std::max(display.x * 0.5f - 80.0f, lastButton.x + lastButton.w), top + 8.0f, 160.0f, 44.0f};
    const float row = top + kHeaderHeight;
    l.inputMeter = {x0, row, kMeterWidth, kMeterHeight};
    l.outputMeter = {x1 - kMeterWidth, row, kMeterWidth, kMeterHeight};
    const float inner = x1 - x0 - 2 * kMeterWidth;
    l.strip = {x0 + kMeterWidth, row, inner, kStripHeight};
    const float y = row + kStripHeight;
    // Five pieces have four gaps between them. The three direction-sized ones keep their width and
    // record and drop halve the rest: with 700 inside, 60 per direction piece and gaps of 5, each
    // gets (700 - 180 - 20) / 2 = 250. When nothing is left the two shrink to zero, not below.
    const float spare = std::max(inner - 3 * kDirectionWidth - 4 * kTransportSpacing, 0.0f) * 0.5f;
    float x = x0 + kMeterWidth;
    // Hands out the next rect and moves x past it and one gap, so the order of the calls below is
    // the order on screen from left to right.
    const auto next = [&](float w) {
        const ui::Rect r{x, y, w, kTransportHeight};
        x += w + kTransportSpacing;
        return r;
    };
    l.record = next(spare);
    l.backward = next(kDirectionWidth);
    l.stop = next(kDirectionWidth);
    l.forward = next(kDirectionWidth);
    l.drop = next(spare);
    return l;
}

// ---- [SECTION] Pieces ----

namespace {

// Panels drawn at the face opacity: every vertex drawn in the scope has its alpha scaled, so
// the camera picture shows through controls that draw with their own colours.
class Faded {
public:
    // Notes how many vertices the current window's list holds; only what is added to that list
    // before the scope ends gets faded. Open it after BeginChild() for content of a child, since a
    // child window draws into a list of its own.
    explicit Faded(double opacity)
        : dl_(ImGui::GetWindowDrawList()), start_(dl_->VtxBuffer.Size), opacity_(static_cast<float>(opacity)) {}
    // The scaling happens here, once everything in the scope is drawn. Scopes over the same list
    // multiply: a vertex faded to 0.4 by an inner scope and 0.5 by an outer one ends at 0.2.
    ~Faded() {
        if (opacity_ >= 1.0f) return;
        // The start is kept as an index because the buffer may move in memory as it grows.
        for (int i = start_; i < dl_->VtxBuffer.Size; ++i) {
            ImU32& col = dl_->VtxBuffer[i].col;
            // Adding 0.5 rounds to the nearest step: 255 at 0.5 becomes 128. The colour channels
            // stay untouched.
            const auto a = static_cast<ImU32>(((col >> IM_COL32_A_SHIFT) & 0xFF) * opacity_ + 0.5f);
            col = (col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
        }
    }
    // A copy would fade the same vertices a second time when it was destroyed.
    Faded(const Faded&) = delete;
    Faded& operator=(const Faded&) = delete;

private:
    ImDrawList* dl_;
    int start_;
    float opacity_;
};

// Recolours the vertices drawn since `start` from `top` (at rect.y) to `bottom` (at its foot).
void verticalGradient(ImDrawList* dl, int start, const ui::Rect& r, Color top, Color bottom) {
    // Works on vertices, and the renderer blends between them, so a glyph's top and bottom corners
    // are enough to give it its part of the gradient.
    for (int i = start; i < dl->VtxBuffer.Size; ++i) {
        ImDrawVert& v = dl->VtxBuffer[i];
        // 0 at the top edge and 1 at the foot; vertices outside the rect take the nearer end's
        // colour, and a rect without height takes `top` throughout.
        const float t = r.h > 0 ? std::clamp((v.pos.y - r.y) / r.h, 0.0f, 1.0f) : 0.0f;
        const Color c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                      1.0f};
        // Only the colour is replaced. Each vertex keeps its own alpha, so `top` and `bottom`
        // count for their red, green and blue alone.
        const ImU32 alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
        v.col = (c.packed() & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
    }
}

// Two bars with a 2 px gap, growing up from the foot: in a rect 22 wide and 100 high they are 10
// wide each, and a fill of 0.25 is 25 px high. Fills are fractions of the height and are not
// clamped here, so callers must pass 0…1.
void drawMeter(ImDrawList* dl, const ui::Rect& r, Color colour, const char* label, float fillL, float fillR) {
    kit::fill(dl, r, TRPalette::panel);
    const float barW = (r.w - 2.0f) * 0.5f;
    const float fills[2] = {fillL, fillR};
    for (int c = 0; c < 2; ++c) {
        const float h = fills[c] * r.h;
        const float x = r.x + c * (barW + 2.0f);
        dl->AddRectFilled(ImVec2(x, r.y + r.h - h), ImVec2(x + barW, r.y + r.h), colour.packed());
    }
    // The label comes last so that it stays readable over a full bar.
    const Font font = labelFont(14);
    const ImVec2 size = ui::measureText(font, label);
    ui::drawText(dl, font, ImVec2(r.x + (r.w - size.x) * 0.5f, r.y + 1.0f), TRPalette::text.packed(), label);
}

}  // namespace

// Drawing state that has to outlast a frame: the uploaded wave picture with the inputs it was made
// from, and the logo's running animation.
struct ContentView::Pictures {
    ui::ImageTexture strip;  // the painted bins
    // What the picture was painted from: the heat pulse stops when nothing moves, and a new wave
    // (a take, a clear) repaints it even then.
    bool painted = false;
    int paintedPulse = 0;
    // A full copy, compared by content, so a changed wave is noticed even when its length and the
    // pulse are the same.
    std::vector<std::pair<float, float>> paintedWave;
    int width = 0, height = 0;
    ui::EasedValue logoGlow;
};

// The view and the services given to its presenters hold references to the model, some inside
// callbacks, so the model has to outlive the view. The same goes for the guide.
ContentView::ContentView(ContentViewModel& model, FaceGuide& guide)
    : m_(model),
      guide_(guide),
      pictures_(std::make_unique<Pictures>()),
      fxSheet_(std::make_unique<FXChainPresenter>(
          FXChainPresenter::Services{model.engine.effectChain(), [&model] { return model.engine.sampleRate(); },
                                     [&model](std::string_view goal) { model.training().tick(std::string(goal)); },
                                     model.mainQueue(), pluginEditorRequest()})),
      librarySheet_(std::make_unique<LibraryPresenter>(model.library(), model.previewOutput(), model.mainQueue())),
      background_(std::make_unique<CameraBackgroundView>()) {}

// Defined here because destroying `pictures_` needs the complete Pictures type, which exists only
// in this file.
ContentView::~ContentView() = default;

// ---- [SECTION] The column ----

void ContentView::draw() {
    // Has to come first: it reads the settings and runs their change handlers, and everything
    // drawn below, the background included, relies on that state.
    m_.beginFrame();
    // Under everything the column draws, over the window's whole area.
    const ImVec2 origin = ImGui::GetWindowPos();
    // Painted first into the window's own list, so the header and level row land on top of it. The
    // child window below has no background of its own, which lets the picture show there too.
    background_->draw(m_, ImGui::GetWindowDrawList(), origin,
                      ImVec2(origin.x + ImGui::GetWindowWidth(), origin.y + ImGui::GetWindowHeight()));
    // Computed anew from the display size each frame, so a resized window needs no other handling.
    const ContentViewLayout layout = ContentViewLayout::at(ImGui::GetIO().DisplaySize);
    drawHeader(layout);
    drawLevelRow(layout);

    const float x0 = ContentViewLayout::kMargin;
    // The header and level row are drawn at fixed places, so the cursor has to be set by hand to
    // 12 px under the meters.
    ImGui::SetCursorScreenPos(ImVec2(x0, layout.inputMeter.y + ContentViewLayout::kMeterHeight + 12.0f));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(-1);
    // From the left margin to the output meter's right edge, so the panes line up with the level
    // row. The height of 0 passed below means whatever is left of the window.
    const float width = layout.outputMeter.x + layout.outputMeter.w - x0;
    // A window too low for the mixer and the panes scrolls them under the level row.
    ImGui::BeginChild("face.lower", ImVec2(width, 0), false, ImGuiWindowFlags_NoBackground);
    drawMixer();
    drawOutputPane();
    // BeginChild()'s result is ignored, and ImGui wants EndChild() whatever it returned, so the
    // two must stay paired on every path.
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();

    // Comes after all the controls, so a sheet whose flag was set by a press earlier in this frame
    // is already presented in this frame.
    drawSheets();
}

void ContentView::drawHeader(const ContentViewLayout& layout) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    {
        // The scope closes right after the bar, so the logo below keeps its full strength whatever
        // the face opacity.
        Faded faded(m_.faceOpacity());
        drawTopBar();
    }

    // The logo flares with the input: a white copy and a pink glow at the louder channel's level.
    const ui::Rect r = layout.logo;
    const double now = ui::current().now();
    ui::EasedValue& glowAnimation = pictures_->logoGlow;
    // A new ease starts only when the target changes. Restarting it on every frame would keep
    // setting the 0.08 s curve back to its beginning.
    if (glowAnimation.target() != m_.mixer().logoGlow())
        glowAnimation.animate(m_.mixer().logoGlow(), {ui::Curve::easeOut, 0.08}, now);
    const float glow = static_cast<float>(glowAnimation.value(now));
    // Asks for another frame while the glow is still moving; without it the ease could stand still
    // halfway when nothing else causes a redraw.
    if (glowAnimation.isMoving(now)) ui::current().requestRedraw();

    const Font font = labelFont(ContentViewLayout::kLogoSize);
    const ImVec2 size = ui::measureText(font, "TAVREL");
    const ImVec2 at(r.x + (r.w - size.x) * 0.5f, r.y + (r.h - size.y) * 0.5f);
    if (glow > 0) {
        // Each copy is faint, 0.6 × 0.18 = 0.108 at full glow, because the copies pile up: where
        // all eight cover a pixel, 1 - 0.892^8 gives about 0.6.
        const ImU32 shadow = TRPalette::pinkLight.opacity(0.6f * glow * 0.18f).packed();
        for (int i = 0; i < 8; ++i) {
            // Steps of an eighth of a turn (π/4) place the eight copies on a circle 4 px around
            // the text.
            const float a = static_cast<float>(i) * 0.785398f;
            ui::drawText(dl, font, ImVec2(at.x + 4.0f * std::cos(a), at.y + 4.0f * std::sin(a)), shadow, "TAVREL");
        }
    }
    // Taken after the glow copies and just before the white text, so the gradient recolours that
    // text alone.
    const int start = dl->VtxBuffer.Size;
    ui::drawText(dl, font, at, IM_COL32_WHITE, "TAVREL");
    verticalGradient(dl, start, {at.x, at.y, size.x, size.y}, TRPalette::pinkLight, TRPalette::pink);
    // Drawn after the gradient so that it stays white, fading in over the pink as the level rises.
    if (glow > 0) ui::drawText(dl, font, at, Color::white(1.0f).opacity(0.9f * glow).packed(), "TAVREL");

    // "What is this?": the info overlay.
    if (ui::current().dragTapBehavior(ImGui::GetID("face.logo"), r).releasedInside) guide_.overlay().open();
    kit::tooltipOnHover("face.logo", r, m_.accessibilityLabel(ContentViewModel::LabelledButton::logo));
}

void ContentView::drawTopBar() {
    const ImVec2 origin = ImGui::GetWindowPos();
    // The qualifier is needed: inside the class the plain name means this method, not the free
    // function. The offset from the margin matches the one ContentViewLayout::at() uses to keep
    // the logo clear of the bar.
    tavrel::drawTopBar(m_, ImVec2(origin.x + ContentViewLayout::kMargin, origin.y + ContentViewLayout::kMargin + 14));
}

void ContentView::drawLevelRow(const ContentViewLayout& layout) {
    // One scope over the whole row, so the wave picture and the playhead fade together with the
    // meters and buttons.
    Faded faded(m_.faceOpacity());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    drawMeter(dl, layout.inputMeter, TRPalette::tealLight, "I", m_.mixer().inputFill(0), m_.mixer().inputFill(1));
    drawStrip(layout.strip);
    drawTransportRow(layout);
    drawMeter(dl, layout.outputMeter, TRPalette::teal, "O", m_.mixer().outputFill(0), m_.mixer().outputFill(1));
}

// Paints from back to front: panel, centre line, wave, playhead, then the texts. The drag is
// handled before the progress is read, so the playhead can follow the pointer within the same
// frame.
void ContentView::drawStrip(const ui::Rect& r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r, TRPalette::panel);

    const ui::DragTap drag = ui::current().dragTapBehavior(ImGui::GetID("face.strip"), r);
    // Every position of the drag is passed on, in order, as an offset from the strip's left edge
    // along with its width: on a strip 400 wide starting at 40, a pointer at 140 arrives as 100 of
    // 400.
    for (const ImVec2& p : drag.changes) m_.scrubChanged(p.x - r.x, r.w);
    // A cancelled drag ends the scrub as well; otherwise the model would go on believing the
    // pointer is down.
    if (drag.released || drag.cancelled) m_.scrubEnded();

    // Progress outside 0…1 is held at the ends, which keeps the playhead inside the strip: 1.2
    // draws at the right edge.
    const double p = std::max(std::min(m_.progress, 1.0), 0.0);
    dl->AddLine(ImVec2(r.x, r.y + r.h * 0.5f), ImVec2(r.x + r.w, r.y + r.h * 0.5f),
                TRPalette::dim.opacity(0.4f).packed(), 1.0f);

    // The painter's picture, repainted at a tick that moved it; a headless frame has no GL to show
    // it on.
    const int w = static_cast<int>(r.w), h = static_cast<int>(r.h);
    Pictures& pic = *pictures_;
    if (ImGui::GetIO().BackendRendererName && !m_.wave.empty() && w > 0 && h > 0) {
        // Painting and uploading are the costly part, so they run only when the pulse, the wave or
        // the size in whole pixels differs from the last picture.
        if (!pic.painted || pic.paintedPulse != m_.heatPulse || pic.paintedWave != m_.wave || pic.width != w ||
            pic.height != h) {
            if (const image::ImageRef picture = m_.paintWave(w, h)) pic.strip.upload(*picture);
            // The inputs are recorded even when paintWave() gave nothing: the texture keeps what
            // it had, and the next attempt waits for one of them to change.
            pic.painted = true;
            pic.paintedPulse = m_.heatPulse;
            pic.paintedWave = m_.wave;
            pic.width = w;
            pic.height = h;
        }
        // Drawn on every frame, repainted or not, because ImGui's lists start empty each time.
        pic.strip.draw(dl, r.min(), r.max());
    }

    const float x = r.x + r.w * static_cast<float>(p);
    dl->AddLine(ImVec2(x, r.y), ImVec2(x, r.y + r.h), m_.playheadColor().packed(), 2.0f);

    if (const std::optional<std::string> loading = m_.takeLoadingText()) {
        // How far the take has come, along the strip's foot, under its words.
        dl->AddRectFilled(ImVec2(r.x, r.y + r.h - 2.0f),
                          ImVec2(r.x + r.w * static_cast<float>(m_.takeLoadProgress()), r.y + r.h),
                          TRPalette::teal.packed());
        const Font font = monoFont(11, Weight::bold);
        const ImVec2 size = ui::measureText(font, loading->c_str());
        ui::drawText(dl, font, ImVec2(r.x + (r.w - size.x) * 0.5f, r.y + (r.h - size.y) * 0.5f),
                     TRPalette::dim.packed(), loading->c_str());
    }
    if (m_.showsPrompt()) {
        const Font font = monoFont(11, Weight::bold);
        const char* prompt = "PRESS \xe2\x97\x8f TO START";
        const ImVec2 size = ui::measureText(font, prompt);
        ui::drawText(dl, font, ImVec2(r.x + (r.w - size.x) * 0.5f, r.y + (r.h - size.y) * 0.5f),
                     TRPalette::dim.packed(), prompt);
    }
}

// ---- [SECTION] The transport row ----

void ContentView::drawTransportRow(const ContentViewLayout& layout) {
    // Each piece takes its own input and draws itself; the layout alone decides where.
    drawRecordButton(layout.record);
    drawDirectionButton(layout.backward, true);
    drawStopButton(layout.stop);
    drawDirectionButton(layout.forward, false);
    drawDropPad(layout.drop);
}

void ContentView::drawRecordButton(const ui::Rect& r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ui::current().dragTapBehavior(ImGui::GetID("face.record"), r).releasedInside) m_.recordPressed();
    // Read after the press has been handled, so the button already shows the new state in this
    // frame.
    const ContentViewModel::RecordLook look = m_.recordLook();
    kit::fill(dl, r, look.background);
    // Three discs of radius 17, 15 and 13 lie on top of each other, so the glow is densest in the
    // middle: at full glow 1 - 0.82^3, about 0.45, against 0.18 at the rim.
    if (look.glow > 0)
        for (int i = 3; i >= 1; --i)
            dl->AddCircleFilled(r.center(), 11.0f + 2.0f * i,
                                TRPalette::red.opacity(static_cast<float>(look.glow) * 0.18f).packed());
    ui::drawSymbol(dl, ui::Symbol::circleFill, r.center(), 22,
                   TRPalette::red.opacity(static_cast<float>(look.symbolOpacity)).packed());
}

void ContentView::drawDirectionButton(const ui::Rect& r, bool backward) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The state before the press goes to directionPressed(), which is told what the user saw lit
    // when pressing.
    const bool lit = m_.directionLit(backward);
    if (ui::current().dragTapBehavior(ImGui::GetID(backward ? "face.backward" : "face.forward"), r).releasedInside)
        m_.directionPressed(lit, backward);
    // Drawn from this frame's state, after the press.
    const bool litNow = m_.directionLit(backward);
    const Color on = backward ? TRPalette::orange : TRPalette::accent;
    kit::fill(dl, r, litNow ? on : TRPalette::panel);
    ui::drawSymbol(dl, ui::Symbol::playFill, r.center(), 20,
                   (litNow ? TRPalette::background : TRPalette::bright).packed(), backward, 1.6f);
}

void ContentView::drawStopButton(const ui::Rect& r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Acts on release inside the button, so sliding off before letting go does nothing.
    if (ui::current().dragTapBehavior(ImGui::GetID("face.stop"), r).releasedInside) m_.stopPressed();
    kit::fill(dl, r, TRPalette::panel);
    ui::drawSymbol(dl, ui::Symbol::stopFill, r.center(), 20, TRPalette::bright.packed(), false, 1.6f);
}

// Touching down punches in at once; lifting, or losing the pointer any other way, releases.
void ContentView::drawDropPad(const ui::Rect& r) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ui::DragTap drag = ui::current().dragTapBehavior(ImGui::GetID("face.drop"), r);
    // Press is handled before release, so a tap that begins and ends within one frame still
    // punches in and then out. Moves are reported through `changes` too, so dropPressed() can be
    // called again during one hold and has to bear it.
    if (!drag.changes.empty()) m_.dropPressed();
    if (drag.released || drag.cancelled) m_.dropReleased();
    // Colours come from the model's held state, read after both calls, and not from the pointer.
    kit::fill(dl, r, m_.transport().dropHeld() ? TRPalette::amber : TRPalette::panel);
    const ImU32 ink = (m_.transport().dropHeld() ? TRPalette::background : TRPalette::bright).packed();
    const ImVec2 c = r.center();
    for (const float dy : {-6.0f, 6.0f})  // two chevrons, overlapping a little
        ui::drawSymbol(dl, ui::Symbol::chevronDown, ImVec2(c.x, c.y + dy), 15, ink, false, 2.2f);
}

// ---- [SECTION] The mixer, the FX pane and the output pane ----

void ContentView::drawMixer() {
    // drawMixer() runs inside the child window, so this scope fades the child's list and leaves
    // the header and level row alone.
    Faded faded(m_.faceOpacity());
    // Taken before place() moves the cursor on; the pad's rect is worked out from it afterwards.
    const ImVec2 padAt = ImGui::GetCursorScreenPos();
    TRModePad{{TRPadMode{"VOL / PAN",
                         "PAN",
                         "VOL",
                         m_.mixer().panPadBinding(),
                         m_.mixer().volumePadBinding(),
                         TRPalette::accent,
                         {},
                         {},
                         {},
                         {}}},
              ui::Binding<int>{[&mixer = m_.mixer()] { return mixer.padMode(); },
                               [&mixer = m_.mixer()](int mode) { mixer.setPadMode(mode); }},
              130}
        .place("face.pad");
    // The pad proper starts below its row of modes. GetItemRectSize() speaks of the last item, so
    // this has to stay directly after place() and ahead of the Dummy. The height repeats the 130
    // given to the pad above.
    placed_.pad = {padAt.x, padAt.y + TRModePad::kModeRowHeight + 1, ImGui::GetItemRectSize().x, 130};
    ImGui::Dummy(ImVec2(0, 1));
    drawFXMixPanel();
    ImGui::Dummy(ImVec2(0, 1));
    drawFXPane();
}

// "A 100", DUO and "100 B" over the bipolar FX mix fader, on a translucent panel.
void ContentView::drawFXMixPanel() {
    // Reserves the whole box first, then sets its contents by absolute position inside it. The
    // height is 20 + 26 + 16 + 4 = 66: the caption line begins 8 down, the fader 32 down, which
    // leaves 8 under the fader.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    constexpr float kInsetX = 10.0f, kInsetY = 8.0f, kCaption = 20.0f, kFader = 26.0f;
    const float width = ImGui::GetContentRegionAvail().x;
    const ui::Rect box = kit::placeAtCursor(ImVec2(width, kCaption + kFader + 2 * kInsetY + 4));
    kit::fill(dl, box, TRPalette::panel.opacity(0.4f));
    kit::strokeInside(dl, box, TRPalette::dim.opacity(0.22f));
    // Where the next item belongs. The contents move the cursor about, so it is kept here and put
    // back at the end.
    const ImVec2 after = ImGui::GetCursorScreenPos();

    const Font font = monoFont(10, Weight::bold);
    const float captionY = box.y + kInsetY + kCaption * 0.5f;
    const ImVec2 a = ui::measureText(font, "A 100"), b = ui::measureText(font, "100 B");
    ui::drawText(dl, font, ImVec2(box.x + kInsetX, captionY - a.y * 0.5f), TRPalette::purple.packed(), "A 100");
    ui::drawText(dl, font, ImVec2(box.x + box.w - kInsetX - b.x, captionY - b.y * 0.5f), TRPalette::tealLight.packed(),
                 "100 B");
    // DUO in the middle of the caption line; the toggle sizes itself to its lamp and caption.
    const float duoWidth = 20.0f + 8.0f + ui::measureText(monoFont(15, Weight::semibold), "DUO").x;
    // 10 px above the caption's middle is the top of the 20 px caption line. The width summed
    // above has to follow the toggle's own lamp, gap and font, or DUO slips off centre.
    ImGui::SetCursorScreenPos(ImVec2(box.x + (box.w - duoWidth) * 0.5f, captionY - 10.0f));
    TRBlockToggle{"DUO", m_.duotoneBinding(), TRPalette::purple}.place("face.duo");

    // The fader takes the width offered: narrow the region to the inset on the right, as a pane does.
    ui::NarrowContentRegion narrowed = ui::NarrowContentRegion::to(box.x + box.w - kInsetX);
    ImGui::SetCursorScreenPos(ImVec2(box.x + kInsetX, box.y + kInsetY + kCaption + 4));
    // The same origin as the cursor set just above and the same height as the fader; change them
    // together.
    placed_.fxMix = {box.x + kInsetX, box.y + kInsetY + kCaption + 4, box.w - 2 * kInsetX, kFader};
    TRFader{.value = m_.mixer().fxMixBinding(),
            .range = {0, 1},
            .tint = m_.mixer().fxMixTint(),
            .bipolar = true,
            .height = kFader,
            .defaultValue = 0.5f}
        .place("face.fxmix");
    // Has to be undone before leaving, or the panes that follow would also stop short at the
    // inset.
    narrowed.restore();
    ImGui::SetCursorScreenPos(after);
}

void ContentView::drawFXPane() {
    TRPane{"FX"}.place("face.fx", [&] {
        constexpr float kSpacing = 8.0f, kSwitch = 34.0f;
        // The two patches share what the switch and two gaps leave: 350 offered gives (350 - 34 -
        // 16) / 2 = 150 each. The floor of 1 keeps the width positive in a very narrow pane.
        const float each = std::max((ImGui::GetContentRegionAvail().x - kSwitch - 2 * kSpacing) * 0.5f, 1.0f);
        drawPatchButton(0, each);
        ImGui::SameLine(0, kSpacing);
        drawPatchButton(1, each);
        ImGui::SameLine(0, kSpacing);
        drawFXSwitch();
    });
}

// The patch letter and the names of its loaded effects; red-edged while one of them fails.
void ContentView::drawPatchButton(int patch, float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Patch 0 is A, and the other value is treated as B throughout this method.
    const MixerModel::PatchSummary summary = m_.mixer().patchSummary(patch);
    const ui::Rect r = kit::placeAtCursor(ImVec2(width, 34));
    (patch == 0 ? placed_.patchA : placed_.patchB) = r;
    if (ui::current().dragTapBehavior(ImGui::GetID(patch == 0 ? "face.patchA" : "face.patchB"), r).releasedInside)
        m_.mixer().openPatch(patch);

    // Dims the button while the effects are off. The press above is handled regardless, so a patch
    // can still be opened then.
    Faded faded(m_.mixer().fxEnabled() ? 1.0 : 0.4);
    const Color tint = patch == 0 ? TRPalette::purple : TRPalette::tealLight;
    // A restored effect still loading: the patch half-lit, with the names it was saved with.
    kit::fill(dl, r, summary.empty ? (summary.loading ? tint.opacity(0.3f) : TRPalette::panel) : tint.opacity(0.7f));
    // Three looks: loaded is strongly tinted, loading is lightly tinted with the same bright text,
    // and an empty patch is a plain panel with dim text.
    const ImU32 ink = (summary.empty && !summary.loading ? TRPalette::dim : TRPalette::text).packed();
    // Intersected with the clip already in force, so the text stays inside both the button and the
    // scrolled area.
    dl->PushClipRect(r.min(), r.max(), true);
    const Font letterFont = labelFont(18);
    const char* letter = patch == 0 ? "A" : "B";
    const ImVec2 letterSize = ui::measureText(letterFont, letter);
    const float x = r.x + 8.0f;
    ui::drawText(dl, letterFont, ImVec2(x, r.y + (r.h - letterSize.y) * 0.5f), ink, letter);
    // Names shrink to 0.6 of their size before the clip cuts them.
    Font nameFont = monoFont(12, Weight::semibold);
    // What remains right of the letter, with 6 px before the names and 6 after: a button 150 wide
    // with a letter 12 wide leaves 150 - 6 - 26 = 118.
    const float room = r.x + r.w - 6.0f - (x + letterSize.x + 6.0f);
    const float natural = ui::measureText(nameFont, summary.names.c_str()).x;
    // With room for 118, names 160 wide scale by about 0.74, while names 300 wide stop at 0.6 and
    // the clip cuts the rest. The second test avoids dividing by zero when there are no names and
    // the room is negative.
    if (natural > room && natural > 0) nameFont.size *= std::max(0.6f, room / natural);
    // Measured again because the size may have shrunk, and the height is needed to centre the
    // line.
    const ImVec2 nameSize = ui::measureText(nameFont, summary.names.c_str());
    ui::drawText(dl, nameFont, ImVec2(x + letterSize.x + 6.0f, r.y + (r.h - nameSize.y) * 0.5f), ink,
                 std::string_view(summary.names));
    dl->PopClipRect();
    // Drawn after the clip is popped and over the fill, so the warning edge frames the finished
    // button.
    if (summary.failing) kit::strokeInside(dl, r, TRPalette::red, 2.0f);
}

void ContentView::drawFXSwitch() {
    const ui::Rect r = kit::placeAtCursor(ImVec2(34, 34));
    placed_.fxSwitch = r;
    if (ui::current().dragTapBehavior(ImGui::GetID("face.fxswitch"), r).releasedInside) m_.fxSwitchPressed();
    // The 24 px selector sits 5 px in on each side of the 34 px hit area. Its state is read after
    // the press, so it flips in the same frame.
    TRBlockSelector{.isOn = m_.mixer().fxEnabled(), .tint = TRPalette::purple, .size = 24, .stroke = 2, .inset = 5}
        .draw(ImGui::GetWindowDrawList(), ImVec2(r.x + 5, r.y + 5));
}

void ContentView::drawOutputPane() {
    // drawMixer()'s scope has already ended, so this one starts at a later vertex and nothing is
    // faded by both.
    Faded faded(m_.faceOpacity());
    TRPane{"OUTPUT"}.place("face.output", [&] {
        TRBlockToggle{"MONITOR", m_.monitorBinding(), TRPalette::accent}.place("face.monitor");
        ImGui::SameLine(0, 12);
        TRBlockToggle{"QUANT", m_.wholePassBinding(), TRPalette::text}.place("face.quant");
        ImGui::SameLine(0, 12);
        // The button takes whatever width the two toggles leave on the line.
        drawClearButton(ImGui::GetContentRegionAvail().x);
    });
}

void ContentView::drawClearButton(float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ui::Rect r = kit::placeAtCursor(ImVec2(std::max(width, 1.0f), 34));
    placed_.clear = r;
    // Clears at once on release; no question is asked here.
    if (ui::current().dragTapBehavior(ImGui::GetID("face.clear"), r).releasedInside) m_.clearLoop();
    kit::fill(dl, r, TRPalette::panel);
    kit::strokeInside(dl, r, TRPalette::dim.opacity(0.3f));
    ui::drawTextCentered(dl, monoFont(15, Weight::semibold), r.center(), TRPalette::bright.packed(), "CLEAR");
}

FXChainModel* ContentView::fxChainSheet() { return fxSheet_->model(); }

// ---- [SECTION] Sheets ----

// One flag and one draw call per sheet, in the face's order; a screen replaces its card here.
void ContentView::drawSheets() {
    ContentViewModel& m = m_;
    // The toast and the notices are submitted on every frame, ahead of the sheets, and each is
    // handed the model to work from.
    drawWallToast(m);
    drawSaveProblem(m);
    drawAudioNotice(m);
    drawTakeNotice(m);
    // The first callback says whether the sheet is up and the second lets the presenter dismiss it
    // by lowering the model's flag; a further one runs when it has closed, so the model can drop
    // what the sheet used.
    ui::sheet(
        routes::kShareSheet,
        ui::Presented{[&m] { return m.share().shareShown(); }, [&m] { m.share().setShareShown(false); }},
        [&m] { share::drawShareTargets(m.share().shareTargets()); }, [&m] { m.share().shareTargetsClosed(); },
        share::ShareTargetsModel::kDetent);
    ui::sheet(
        routes::kWaveExportSheet,
        ui::Presented{[&m] { return m.share().waveExportShown(); }, [&m] { m.share().setWaveExportShown(false); }},
        [&m] { share::drawWaveExport(m.share().waveExportSheet()); }, [&m] { m.share().waveExportClosed(); },
        share::WaveExportModel::kDetent);
    ui::sheet(
        routes::kSettingsSheet, &m.showSettings,
        [&m] {
            // videoSettings() makes the camera section's model the first time it is drawn, so it
            // must be called only while the sheet is showing.
            drawAudioSettings(m.audioSettings(), [&m] { drawVideoPassthroughSection(m.camera().videoSettings()); });
        },
        [&m] {
            m.settingsClosed();
            // Drops the camera section's model, so the next opening starts with a new one.
            m.camera().videoSettingsClosed();
        });
    fxSheet_->present(routes::kFXChainSheet,
                      ui::Presented{[&m] { return m.mixer().fxChainShown(); }, [&m] { m.mixer().closeFXChain(); }},
                      m.mixer().fxOpenPatch());
    // The item itself serves as the flag: the sheet is up as long as there is one. Dismissing and
    // closing both end in shareSheetClosed(), which may therefore run twice for one sheet.
    ui::sheet(
        routes::kShareItemSheet,
        ui::Presented{[&m] { return m.share().shareItem().has_value(); }, [&m] { m.share().shareSheetClosed(); }},
        [&m] {
            // The sheet's model may be absent even while this content is drawn, so it is checked
            // before use.
            if (ui::ShareSheetModel* sheet = m.share().shareSheet()) ui::drawShareSheet("share", *sheet);
        },
        [&m] { m.share().shareSheetClosed(); });
    librarySheet_->present(routes::kLibrarySheet, &m.showLibrary);
}

}  // namespace tavrel
