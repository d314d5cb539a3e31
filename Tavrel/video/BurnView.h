#pragma once
// The burn view: 30 times a second it asks a picture provider for the current picture (the tape
// at the playhead, or the live camera) and draws it to cover its rectangle, centred; with no
// picture it stays transparent so what lies behind shows. Counters for the diagnostics line are
// shared by every burn view of one face.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/image/Image.h"

namespace tavrel::video {

using PictureProvider = std::function<image::ImageRef()>;

// The part of a w × h picture that covers a W × H view when scaled by max(W/w, H/h) and centred,
// as texture coordinates (0…1, y down), with that scale. None when either size is not positive.
struct CoverRect {
    double scale = 1;
    double u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};
std::optional<CoverRect> coverRect(double w, double h, double W, double H);

// Every burn view's frames, for the face's diagnostics file. Main thread.
struct BurnStats {
    std::int64_t draws = 0, painted = 0, blank = 0, nodrawable = 0;
    // "draws N painted N blank N nodrawable N"
    std::string line() const;
};

class BurnViewModel {
public:
    explicit BurnViewModel(BurnStats& stats) : stats_(stats) {}

    // The face's current provider, swapped whole whenever it rebuilds the view.
    void setProvider(PictureProvider provider);
    // The view leaves the screen: it draws no more and lets its provider go.
    void dismantle();

    struct Frame {
        image::ImageRef picture;
        CoverRect cover;
    };
    // One frame of a W × H view, counted. `canDraw`: there is a GL context to draw with. None:
    // draw nothing (transparent).
    std::optional<Frame> frame(double W, double H, bool canDraw);

private:
    BurnStats& stats_;
    PictureProvider provider_;
    bool dismantled_ = false;
};

}  // namespace tavrel::video
