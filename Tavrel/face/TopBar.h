#pragma once
// The main face's top bar: library, camera, new project, share and audio settings, left to
// right. Reads the model and calls its actions; main thread, inside the main window's content.
#include "Tavrel/face/ContentViewModel.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

struct TopBarLayout {
    static constexpr float kButton = 30.0f;
    static constexpr float kGap = 10.0f;
    enum Button { library, camera, newProject, share, settings, count };
    // The buttons' rectangles, starting at `origin`; the window tests click by them.
    static ui::Rect button(Button b, ImVec2 origin) {
        return {origin.x + static_cast<float>(b) * (kButton + kGap), origin.y, kButton, kButton};
    }
};

void drawTopBar(ContentViewModel& model, ImVec2 origin);

}  // namespace tavrel
