#pragma once
// Paints the face's background from ContentViewModel::cameraBackground(): nothing over the
// window's ground colour, or the video layers through burn views and the dim over them.
#include <imgui.h>

#include <memory>

#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/video/BurnViewScreen.h"

namespace tavrel {

class CameraBackgroundView {
public:
    CameraBackgroundView();
    ~CameraBackgroundView();
    CameraBackgroundView(const CameraBackgroundView&) = delete;
    CameraBackgroundView& operator=(const CameraBackgroundView&) = delete;

    // Into `list` (drawn before the panels) over p0…p1. main thread, GL context current.
    void draw(ContentViewModel& model, ImDrawList* list, ImVec2 p0, ImVec2 p1);

private:
    struct Layer {
        std::unique_ptr<video::BurnViewModel> view;
        video::BurnViewTexture texture;
    };
    Layer& layer(ContentViewModel& model, VideoLayerKind kind);

    Layer live_, playback_;
};

}  // namespace tavrel
