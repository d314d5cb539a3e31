/*
 * Each draw turns the clock into a pose, rounds the size and packs everything that affects the
 * pixels into a key. Only a key that differs from the last uploaded one costs a new render and
 * upload; the texture is then drawn into the rectangle either way.
 */
#include "Tavrel/guide/TRDiamondView.h"

#include <imgui.h>

#include <cmath>

#include "platform/ui/UiContext.h"

namespace tavrel {

void TRDiamondView::draw(ImDrawList* dl, const ui::Rect& r, image::Rgba tint, double period, bool floorShadow,
                         bool reduceMotion, double now) {
    // No renderer: a headless frame has no GL to upload to.
    if (!ImGui::GetIO().BackendRendererName) return;
    const double scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1;
    const double angle = reduceMotion ? TRDiamond::kStillAngle : TRDiamond::angleAt(now, period);
    const double bob = reduceMotion ? 0 : TRDiamond::bobAt(now);
    // The position is not part of the key, so moving the emblem reuses its texture. Widths 33.6
    // and 34.4 both give 34.
    const Key key{static_cast<int>(std::lround(r.w)),
                  static_cast<int>(std::lround(r.h)),
                  scale,
                  angle,
                  bob,
                  tint.r,
                  tint.g,
                  tint.b,
                  tint.a,
                  floorShadow};
    if (!texture_ || !(key == uploaded_)) {
        if (image::ImageRef frame = TRDiamond::render(key.w, key.h, scale, tint, floorShadow, angle, bob)) {
            if (!texture_) texture_ = std::make_unique<ui::ImageTexture>();
            texture_->upload(*frame);
            // Recorded only after a successful render: a failed one leaves the previous picture up
            // and is tried again at the next draw.
            uploaded_ = key;
        }
    }
    if (texture_) texture_->draw(dl, r.min(), r.max());
    if (!reduceMotion) ui::current().requestRedraw();
}

}  // namespace tavrel
