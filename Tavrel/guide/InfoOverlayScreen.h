#pragma once
// Draws the info overlay over the whole window: the menu page or the how-it-works page.
#include "Tavrel/guide/InfoOverlayModel.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

// Where the overlay's parts sit in a window of `display` size (the window tests tap them).
struct InfoOverlayLayout {
    static constexpr float kMargin = 20;
    static constexpr float kHeaderHeight = 44;
    static constexpr float kRowHeight = 58;
    static ui::Rect row(int index, ImVec2 display) {
        return {kMargin, kMargin + kHeaderHeight + 18 + index * (kRowHeight + 6), display.x - 2 * kMargin, kRowHeight};
    }
    static ui::Rect close(ImVec2 display) { return {display.x - kMargin - 36, kMargin, 36, kHeaderHeight}; }
    static ui::Rect back() { return {kMargin, kMargin + 7, 30, 30}; }
};

// main thread, inside the window's content, after the face: a modal layer while shown.
void drawInfoOverlay(InfoOverlayModel& model);

}  // namespace tavrel
