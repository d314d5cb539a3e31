#pragma once
// TRListRow: one row of a plain list. A tap runs its action; a disabled row is dimmed and takes
// no touches. A row may carry one trailing swipe action: dragging the row left reveals its
// button, a tap on the button or a full swipe runs it. A mouse has no swipe habit: hovering shows
// a trailing handle whose click reveals the button.
#include <functional>
#include <optional>
#include <string>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

struct SwipeAction {
    std::string label;  // "Delete"
    bool destructive = true;
    std::function<void()> action;
};

// The row's swipe, kept in the UI context while the row is drawn.
struct SwipeState {
    float offset = 0;  // how far the content is moved left: 0 closed, -buttonWidth open
    bool tracking = false;
    float startOffset = 0;
};

struct SwipeOutcome {
    bool tapped = false;     // the row itself was tapped (closed, not on the handle)
    bool triggered = false;  // the swipe action is to run
};

inline constexpr float kSwipeButtonWidth = 88.0f;
inline constexpr float kSwipeHandleWidth = 44.0f;

// Decides a frame of the row's gesture.
//
//  gesture                                     state after              outcome
//  drag left (held)                            offset follows, ≤ 0      -
//  release past 60 % of the row width          closed                   triggered (full swipe)
//  release past half the button                open (-buttonWidth)      -
//  release short of it                         closed                   -
//  tap on the button while open                closed                   triggered
//  tap elsewhere while open                    closed                   -
//  tap on the handle while closed (hovered)    open                     -
//  tap while closed                            closed                   tapped
//  cancel                                      as before the press      -
SwipeOutcome swipeBehavior(SwipeState& state, const ui::DragTap& gesture, const ui::Rect& row, bool hasSwipe,
                           bool mouseHovering);

struct TRListRow {
    bool disabled = false;
    float minHeight = 44.0f;
    std::optional<SwipeAction> swipe;
    std::function<void()> action;  // a tap on the row

    // Full width at the cursor; `content` draws into the rectangle it is given (moved with the
    // swipe). Returns whether the row was tapped.
    bool place(const char* id, const std::function<void(const ui::Rect&)>& content) const;
};

}  // namespace tavrel
