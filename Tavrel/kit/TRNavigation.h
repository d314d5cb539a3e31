#pragma once
// The frame of a sheet's screen: a navigation bar with an inline title and Cancel / Done, a
// scroll view rebuilt when a version number changes, and a bottom inset for an error caption.
#include <functional>
#include <optional>
#include <string>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

// Where the bar's parts go in a bar `width` wide, given the widths of the button labels (0: no
// such button). Buttons are at least 44 points wide for a finger; the title is centred and
// keeps clear of them.
struct NavigationBarLayout {
    ui::Rect cancel, done, title;
};
NavigationBarLayout navigationBarLayout(float width, float cancelLabelWidth, float doneLabelWidth);

struct TRNavigationBar {
    enum class Action { none, cancel, done };
    static constexpr float kHeight = 44.0f;

    std::string title;
    std::optional<std::string> cancel;  // the cancellation place, leading
    std::optional<std::string> done;    // the confirmation place, trailing

    // Full width at the cursor, kHeight high; returns the button tapped this frame.
    Action place(const char* id) const;
};

// A vertical scroll view filling `size` (0: what is offered) whose content is identified by
// `version`: a new version throws away the content's view state (flags, gestures, appearances)
// and starts again at the top. Always pair with endScrollView().
void beginScrollView(const char* id, long long version, ImVec2 size = ImVec2(0, 0));
void endScrollView();

// The height an error caption of `message` takes in a column `width` wide: none without a
// message, else the wrapped caption with 8 points of padding on every side.
float errorInsetHeight(const std::optional<std::string>& message, float width);

// Draws `content` in what is offered minus the caption's height, then the caption (red, caption
// size, centred) in the bottom inset.
void withErrorInset(const char* id, const std::optional<std::string>& message, const std::function<void()>& content);

}  // namespace tavrel
