#pragma once
// Draws the placeholder main window: the brand title, the palette and one of each kit control.
#include "Tavrel/face/PlaceholderFaceModel.h"

namespace tavrel {

// Where the brand title is drawn, and how big: the screenshot test looks for it there.
struct PlaceholderFaceLayout {
    static constexpr float kTitleX = 24.0f;
    static constexpr float kTitleY = 16.0f;
    static constexpr float kTitleSize = 56.0f;
    static constexpr const char* kTitle = "TAVREL";
};

// main thread, inside the main window's content: one frame of `model`.
void drawPlaceholderFace(PlaceholderFaceModel& model);

}  // namespace tavrel
