/*
 * Asks the model for a frame and paints it through the view's texture, uploading pixels only when
 * the picture's address differs from that of the last one uploaded.
 */
#include "Tavrel/video/BurnViewScreen.h"

#include <algorithm>

namespace tavrel::video {

void drawBurnView(BurnViewModel& model, BurnViewTexture& surface, ImDrawList* list, ImVec2 p0, ImVec2 p1,
                  float opacity) {
    const auto frame = model.frame(p1.x - p0.x, p1.y - p0.y, list != nullptr);
    if (!frame) return;  // transparent: what lies behind shows
    if (surface.uploaded != frame->picture.get()) {
        surface.texture.upload(*frame->picture);
        surface.uploaded = frame->picture.get();
        surface.keep = frame->picture;
    }
    const CoverRect& c = frame->cover;
    // The added 0.5 rounds to the nearest step: opacity 0.5 gives 127.5 + 0.5, so 128.
    const auto alpha = static_cast<ImU32>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f);
    surface.texture.draw(list, p0, p1, ImVec2(float(c.u0), float(c.v0)), ImVec2(float(c.u1), float(c.v1)),
                         IM_COL32(255, 255, 255, alpha));
}

}  // namespace tavrel::video
