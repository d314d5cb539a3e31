#pragma once
// Touch routing: each finger (and the mouse) drives the control it landed on until it lifts, so
// a performer can hold one control with one finger and tap another with a second finger.
//
// Per frame: the window pushes pointer events as they arrive, calls beginFrame(), draws (each
// control asks for its events with take()), then endFrame(). A press is claimed by the first
// control drawn whose hit rectangle holds it and which holds no other pointer; every later
// event of that pointer, inside the rectangle or not, goes to that control until the pointer
// lifts or is cancelled.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "platform/ui/Geometry.h"

namespace tavrel::ui {

using PointerId = std::int64_t;
using ControlId = ImGuiID;

inline constexpr PointerId kMousePointer = -1;

struct PointerEvent {
    enum class Phase { down, move, up, cancel };
    Phase phase = Phase::down;
    PointerId pointer = kMousePointer;
    ImVec2 pos;         // window coordinates, points
    double time = 0.0;  // seconds, the window's clock
};

class TouchRouter {
public:
    // main thread, all of them.
    void push(const PointerEvent& event);
    void beginFrame();
    void endFrame();

    // While a modal layer covers the window, presses are not claimed by the controls below it;
    // pointers they already hold keep reaching them (a held DROP still hears its release).
    void setClaimsEnabled(bool enabled) { claimsEnabled_ = enabled; }

    // The events of this frame that belong to `control`, in order; claims presses in `hit`.
    std::vector<PointerEvent> take(ControlId control, const Rect& hit);

    // Ends every pointer that is down, held or still queued, with a cancel at the next frame: the
    // window lost focus or was minimised, so their lifts may never arrive. Each control that held
    // one is handed the cancel through take().
    void cancelAll(double time);

    // Whether `control` held a pointer when this frame began.
    bool isHeld(ControlId control) const;
    int heldPointerCount() const { return static_cast<int>(owner_.size()); }

private:
    struct Entry {
        PointerEvent event;
        ControlId owner = 0;  // 0: nobody claimed it
    };
    bool holdsAt(ControlId control, std::size_t index) const;
    void assignFrom(std::size_t index, ControlId control);

    std::vector<PointerEvent> queued_;
    std::vector<Entry> frame_;
    std::unordered_map<PointerId, ControlId> owner_;  // pointers down at the start of this frame
    bool claimsEnabled_ = true;
};

}  // namespace tavrel::ui
