#pragma once
// Draws a burn view's frame into a draw list (the face's background), through a texture the
// view keeps. GL thread.
#include <imgui.h>

#include "Tavrel/video/BurnView.h"
#include "platform/ui/ImageTexture.h"

namespace tavrel::video {

struct BurnViewTexture {
    ui::ImageTexture texture;
    const image::Image* uploaded = nullptr;  // the picture now in the texture; not re-sent
    image::ImageRef keep;                    // holds it, so the address is not reused meanwhile
};

// `list` none: no GL context to draw with (a headless frame), counted as such. `opacity` scales
// the picture's alpha.
void drawBurnView(BurnViewModel& model, BurnViewTexture& surface, ImDrawList* list, ImVec2 p0, ImVec2 p1,
                  float opacity = 1.0f);

}  // namespace tavrel::video
