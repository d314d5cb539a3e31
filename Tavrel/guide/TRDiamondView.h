#pragma once
// The emblem on screen: renders a frame with TRDiamond::render and uploads it only when the
// frame changed (a still pose uploads once).
#include <memory>

#include "Tavrel/guide/TRDiamond.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageTexture.h"

namespace tavrel {

class TRDiamondView {
public:
    // main thread, inside a window's content: draws the emblem into `r` at time `now`; turning
    // and bobbing unless `reduceMotion`, which draws the still pose.
    void draw(ImDrawList* dl, const ui::Rect& r, image::Rgba tint, double period, bool floorShadow, bool reduceMotion,
              double now);

private:
    struct Key {
        int w = 0, h = 0;
        double scale = 0, angle = 0, bob = 0;
        double r = 0, g = 0, b = 0, a = 0;
        bool shadow = false;
        bool operator==(const Key&) const = default;
    };
    std::unique_ptr<ui::ImageTexture> texture_;
    Key uploaded_;
};

}  // namespace tavrel
