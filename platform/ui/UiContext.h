#pragma once
// The per-window UI context: touch routing, the frame clock, short-lived interaction state keyed
// by control id (press, taps, popover flags), the lifetimes of views and presentations, and the
// window's fonts. One per window, made current by the window before it draws (as ImGui's own
// context is).
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
    bool cancelled = false;       // the press was cancelled this frame (focus lost, minimised)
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
    //  cancel                  no       -             cancelled               -
    DragTap dragTapBehavior(ControlId id, const Rect& hit);

    // The window lost focus or was minimised: every pointer down is cancelled at the next frame
    // and the control holding it sees `cancelled`.
    void cancelPointers() { router_.cancelAll(now_); }

    // Views and presentations that live while they are drawn.
    //
    //  frame                                      runs
    //  first frame the id is drawn                onAppear, at once
    //  drawn again                                nothing (the latest onDisappear is kept)
    //  a frame ends without it being drawn        onDisappear, once
    //  the window closes or the app quits         onDisappear of every live one, once (close())
    //  ended by the presenter itself              onDisappear at once (endLifetime())
    //
    // Actions run newest first, so what a view presents goes before the view. Minimising draws no
    // frames and so ends nothing.
    void lifetime(ControlId id, const std::function<void()>& onAppear, const std::function<void()>& onDisappear);
    void endLifetime(ControlId id);
    bool isLive(ControlId id) const;
    // Ends every live view and presentation; the window is closing or the app quits.
    void close();

    // Escape pressed this frame and not yet taken by a presentation above; takes it.
    bool takeEscape();

    // Something on screen moves (an animation, a spinner): draw another frame soon.
    void requestRedraw() { redrawRequested_ = true; }
    // Whether a frame asked for another one; cleared when read.
    bool takeRedrawRequest() { return std::exchange(redrawRequested_, false); }

    // A view-state flag that lives while its control is drawn every frame (a popover's showing).
    bool& viewFlag(ControlId id);
    // A view-state number with the same life (a row's swipe offset).
    float& viewValue(ControlId id);

    // Modal layers (sheets, popovers, alerts): while one was up last frame, controls drawn
    // outside a layer claim no new presses.
    void beginModalLayer();
    void endModalLayer();
    // Whether a modal layer was up last frame: what lies over the root gives way to it.
    bool modalLayerWasUp() const { return modalLayersLastFrame_ > 0; }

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
    struct Lifetime {
        ControlId id = 0;
        std::function<void()> onDisappear;
        bool drawn = false;  // this frame
    };
    void endLifetimes(bool all);

    TouchRouter router_;
    double now_ = 0.0;
    std::unordered_map<ControlId, Gesture> gestures_;
    std::unordered_map<ControlId, bool> flags_;
    std::unordered_map<ControlId, float> values_;
    std::unordered_set<ControlId> touchedFlags_;
    int modalLayersThisFrame_ = 0;
    int modalLayersLastFrame_ = 0;
    int modalNesting_ = 0;
    // The deepest nesting of modal layers: a sheet over a sheet takes the presses, not the one
    // below, whose controls are drawn (and would claim) first.
    int modalDepthThisFrame_ = 0;
    int modalDepthLastFrame_ = 0;
    const FontSet* fonts_ = nullptr;
    std::vector<Lifetime> lifetimes_;  // in the order they appeared
    bool escapeTaken_ = false;
    bool redrawRequested_ = false;
};

// The context of the window being drawn. Asserts when no window is drawing.
UiContext& current();
void setCurrent(UiContext* context);

// The view `id` (in the current ImGui id scope) is drawn this frame: `onAppear` runs on its first
// frame on screen, `onDisappear` once when it stops being drawn or its window closes.
void viewLifetime(const char* id, const std::function<void()>& onAppear, const std::function<void()>& onDisappear = {});

// The window-filling root every window's content is drawn into. It fills nothing: the window's
// clear paints its ground, and a second fill would cost a software renderer a whole window of
// blended pixels per frame.
void beginRoot(const char* name);
// A borderless ImGui window filling the display, for the root and for modal layers.
void beginFilling(const char* name, Color background, ImGuiWindowFlags extraFlags);
void endRoot();

}  // namespace tavrel::ui
