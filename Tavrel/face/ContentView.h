#pragma once
// Draws the main face from its ContentViewModel: one column of panels over the background, the
// face's overlays and its sheets. Reads the model and calls its actions; decides nothing.
#include <memory>

#include "Tavrel/face/ContentViewModel.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

class CameraBackgroundView;
class FaceGuide;
class FXChainModel;
class FXChainPresenter;
class LibraryPresenter;

// Where the column's pieces go in a window of `display` size; the window tests click by it.
struct ContentViewLayout {
    static constexpr float kMargin = 16.0f;
    static constexpr float kMeterWidth = 18.0f;
    static constexpr float kMeterHeight = 204.0f;
    static constexpr float kStripHeight = 144.0f;
    static constexpr float kTransportHeight = 60.0f;
    static constexpr float kLogoSize = 40.0f;
    static constexpr float kHeaderHeight = 8.0f + 44.0f + 6.0f;

    static constexpr float kDirectionWidth = 52.0f;  // backward, stop and forward
    static constexpr float kTransportSpacing = 1.0f;

    // The transport row, left to right: record, backward, stop, forward, DROP; record and DROP
    // share the spare width.
    ui::Rect logo, inputMeter, strip, record, backward, stop, forward, drop, outputMeter;
    static ContentViewLayout at(ImVec2 display);
};

class ContentView {
public:
    // Both must outlive the view. main thread.
    ContentView(ContentViewModel& model, FaceGuide& guide);
    ~ContentView();
    ContentView(const ContentView&) = delete;
    ContentView& operator=(const ContentView&) = delete;

    // One frame, inside the main window's content: the column, then the sheets.
    void draw();
    // The effect chain sheet's model while it is up; null otherwise.
    FXChainModel* fxChainSheet();
    // Where the last frame put the lower half's controls (they flow, so only a frame knows).
    struct Placed {
        ui::Rect pad, fxMix, patchA, patchB, fxSwitch, clear;
    };
    const Placed& placed() const { return placed_; }

private:
    void drawHeader(const ContentViewLayout& layout);
    void drawTopBar();
    void drawLevelRow(const ContentViewLayout& layout);
    void drawStrip(const ui::Rect& r);
    void drawRecordButton(const ui::Rect& r);
    void drawTransportRow(const ContentViewLayout& layout);
    void drawDirectionButton(const ui::Rect& r, bool backward);
    void drawStopButton(const ui::Rect& r);
    void drawDropPad(const ui::Rect& r);
    void drawMixer();
    void drawFXMixPanel();
    void drawFXPane();
    void drawPatchButton(int patch, float width);
    void drawFXSwitch();
    void drawOutputPane();
    void drawClearButton(float width);
    void drawSheets();

    ContentViewModel& m_;
    FaceGuide& guide_;
    struct Pictures;
    std::unique_ptr<Pictures> pictures_;              // the strip's texture (repainted once per tick), the logo's glow
    std::unique_ptr<FXChainPresenter> fxSheet_;       // a fresh Input FX sheet at each opening
    std::unique_ptr<LibraryPresenter> librarySheet_;  // a fresh library screen at each opening
    Placed placed_;
    std::unique_ptr<CameraBackgroundView> background_;  // the camera or tape behind the column
};

}  // namespace tavrel
