// Reads the model's background and paints it; every choice is cameraBackground()'s.
#include "Tavrel/face/CameraBackgroundView.h"

#include "Tavrel/kit/TRPalette.h"

namespace tavrel {

CameraBackgroundView::CameraBackgroundView() = default;

CameraBackgroundView::~CameraBackgroundView() {
    // The providers hold the tape: let them go with the view.
    for (Layer* l : {&live_, &playback_})
        if (l->view) l->view->dismantle();
}

CameraBackgroundView::Layer& CameraBackgroundView::layer(ContentViewModel& model, VideoLayerKind kind) {
    Layer& l = kind == VideoLayerKind::live ? live_ : playback_;
    if (!l.view) l.view = std::make_unique<video::BurnViewModel>(model.camera().burnStats());
    return l;
}

void CameraBackgroundView::draw(ContentViewModel& model, ImDrawList* list, ImVec2 p0, ImVec2 p1) {
    const CameraBackground background = model.camera().cameraBackground();
    if (!background.showsCamera) return;  // the window's own fill is the ground colour
    // A headless frame has no GL to upload to: the burn views count it and draw nothing.
    ImDrawList* gl = ImGui::GetIO().BackendRendererName ? list : nullptr;
    const std::vector<VideoRect> rects = layerRectsInWindow(background, p1.x - p0.x, p1.y - p0.y);
    for (std::size_t i = 0; i < background.layers.size(); ++i) {
        const VideoLayer& l = background.layers[i];
        if (l.opacity <= 0) continue;  // an invisible layer asks its provider for nothing
        Layer& target = layer(model, l.kind);
        target.view->setProvider(l.kind == VideoLayerKind::live ? model.camera().livePreview()
                                                                : model.camera().playbackPicture());
        const VideoRect& r = rects[i];
        const ImVec2 a(p0.x + static_cast<float>(r.x), p0.y + static_cast<float>(r.y));
        const ImVec2 b(a.x + static_cast<float>(r.width), a.y + static_cast<float>(r.height));
        video::drawBurnView(*target.view, target.texture, gl, a, b, static_cast<float>(l.opacity));
    }
    if (background.dim > 0)
        list->AddRectFilled(p0, p1, TRPalette::background.opacity(static_cast<float>(background.dim)).packed());
}

}  // namespace tavrel
