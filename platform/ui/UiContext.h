#pragma once
// The per-window UI context: touch routing, the frame clock, short-lived interaction state keyed
// by control id (press, taps, popover flags) and the window's fonts. One per window, made
// current by the window before it draws (as ImGui's own context is).
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <imgui.h>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/TouchRouter.h"

namespace tavrel::ui {

class FontSet;

// A touch moved less than this from its press still counts as a tap.
inline constexpr float kTapSlop = 12.0f;
// The second press of a double tap comes at most this long after the first tap lifted.
inline constexpr double kDoubleTapInterval = 0.4;

// What the pointer a control holds did during one frame.
struct DragTap {
    std::vector<ImVec2> changes;  // the press and every move, in order, window coordinates
    ImVec2 pressPos;              // where the current or last press landed
    bool pressed = false;         // held at the end of the frame
    bool released = false;        // lifted this frame (a cancel is not a release)
    bool releasedInside = false;  // lifted inside the hit rectangle: a button's tap
    bool tapped = false;          // lifted close to where it pressed
    bool doubleTapped = false;    // the second such tap in quick succession
};

class UiContext {
public:
    TouchRouter& router() { return router_; }

    // main thread, all of them.
    void beginFrame(double now);
    void endFrame();
    double now() const { return now_; }

    // Decides what the control with `id` and hit rectangle `hit` was given this frame.
    //
    //  frame events            pressed  changes       released/tapped         doubleTapped
    //  down in hit             yes      +press pos    -                       -
    //  move (held)             yes      +pos          -                       -
    //  up near the press       no       -             released, tapped        when the last tap ended
    //                                                                        < kDoubleTapInterval ago
    //  up after moving away    no       -             released                -
    //  cancel                  no       -             -                       -
    DragTap dragTapBehavior(ControlId id, const Rect& hit);

    // A view-state flag that lives while its control is drawn every frame (a popover's showing).
    bool& viewFlag(ControlId id);

    // Modal layers (sheets, popovers, alerts): while one was up last frame, controls drawn
    // outside a layer claim no new presses.
    void beginModalLayer();
    void endModalLayer();

    const FontSet* fonts() const { return fonts_; }
    void setFonts(const FontSet* fonts) { fonts_ = fonts; }

private:
    struct Gesture {
        bool pressed = false;
        ImVec2 pressPos;
        bool movedFar = false;
        double lastTapEnd = -1e9;
        double pressTime = 0.0;
    };

    TouchRouter router_;
    double now_ = 0.0;
    std::unordered_map<ControlId, Gesture> gestures_;
    std::unordered_map<ControlId, bool> flags_;
    std::unordered_set<ControlId> touchedFlags_;
    int modalLayersThisFrame_ = 0;
    int modalLayersLastFrame_ = 0;
    int modalNesting_ = 0;
    const FontSet* fonts_ = nullptr;
};

// The context of the window being drawn. Asserts when no window is drawing.
UiContext& current();
void setCurrent(UiContext* context);

// The window-filling root every window's content is drawn into, on `background`.
void beginRoot(const char* name, Color background);
// A borderless ImGui window filling the display, for the root and for modal layers.
void beginFilling(const char* name, Color background, ImGuiWindowFlags extraFlags);
void endRoot();

}  // namespace tavrel::ui
