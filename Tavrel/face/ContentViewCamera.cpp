// [SECTION] Layers: which pictures lie behind the controls
// [SECTION] Providers: the live preview and the tape's picture
// [SECTION] The Audio sheet's camera section
//
// The face's side of the camera background. Main thread, except where a provider says.
#include <algorithm>
#include <cmath>

#include "Tavrel/face/ContentViewModel.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {

// ---- [SECTION] Layers ----

double previewOpacity(bool previewInPlayback, bool recording) { return previewInPlayback || recording ? 1.0 : 0.0; }

// Layers bottom to top, by the stored mode text:
//
//   mode                 | bottom                          | top
//   ---------------------+---------------------------------+-------------------------------------
//   "mosaic"             | playback, full size             | live preview in the preview cell, at o
//   "burn"               | live preview, full size, at o   | playback, full size
//   "live" or any other  | live preview, full size, at o   | –
CameraBackground cameraBackground(const CameraBackgroundState& s) {
    // Access pending or denied leaves no session: the ground colour, not a black picture.
    if (!s.cameraOn || !s.hasSession) return {};
    CameraBackground out;
    out.showsCamera = true;
    out.aspect = static_cast<double>(s.tapeWidth) / std::max(s.tapeHeight, 1);
    out.dim = s.cameraDim;
    const double o = previewOpacity(s.previewInPlayback, s.recording);
    const VideoLayer playback{VideoLayerKind::playback, {0, 0, 1, 1}, 1};
    const VideoLayer live{VideoLayerKind::live, {0, 0, 1, 1}, o};
    switch (video::videoModeFrom(s.videoModeRaw)) {
        case video::VideoMode::mosaic: {
            // The cell's origin is at the bottom left; until the first tick it has no size.
            const image::UnitRect c = s.previewCell.value_or(image::UnitRect{});
            out.layers = {playback, {VideoLayerKind::live, {c.x, 1 - c.y - c.height, c.width, c.height}, o}};
            break;
        }
        case video::VideoMode::burn: out.layers = {live, playback}; break;
        case video::VideoMode::live: out.layers = {live}; break;
    }
    return out;
}

VideoRect coverVideo(double aspect, double W, double H) {
    if (!(aspect > 0) || !std::isfinite(aspect) || !(W > 0) || !(H > 0))
        return {0, 0, std::max(W, 0.0), std::max(H, 0.0)};
    const double w = std::max(W, H * aspect), h = w / aspect;
    return {(W - w) / 2, (H - h) / 2, w, h};
}

VideoRect layerRect(const VideoLayer& layer, double W, double H) {
    const VideoRect& f = layer.frame;
    return {W * f.x, H * f.y, W * f.width, H * f.height};
}

CameraBackground ContentViewModel::cameraBackground() const {
    return tavrel::cameraBackground({
        .cameraOn = settings_.cameraOn,
        .hasSession = camera_->hasSession(),
        .cameraDim = settings_.cameraDim,
        .videoModeRaw = settings_.videoModeRaw,
        .previewInPlayback = settings_.previewInPlayback,
        .recording = recording(),
        .previewCell = previewCell,
        .tapeWidth = videoLoop_->width,
        .tapeHeight = videoLoop_->height,
    });
}

// ---- [SECTION] Providers ----

struct ContentViewModel::LivePreviewMemo {
    image::ImageRef frame;  // the camera frame the picture was made from
    bool duotone = false;
    double hue = 0;
    image::ImageRef picture;
};

video::PictureProvider ContentViewModel::livePreview() {
    if (!livePreviewMemo_) livePreviewMemo_ = std::make_shared<LivePreviewMemo>();
    // The hue is the effect mix as the face holds it, a 32-bit float, widened.
    return [camera = camera_.get(), tape = videoLoop_, memo = livePreviewMemo_, duotone = settings_.duotone,
            hue = static_cast<double>(mixer_.fxMix())] {
        image::ImageRef frame = camera->latestFrame();
        if (!frame) return image::ImageRef{};
        // The display may draw faster than the camera delivers: one picture per frame and tint.
        if (frame == memo->frame && duotone == memo->duotone && hue == memo->hue && memo->picture) return memo->picture;
        image::ImageRef picture = video::livePicture(*tape, frame, duotone, hue);
        *memo = {std::move(frame), duotone, hue, picture};
        return picture;
    };
}

video::PictureProvider ContentViewModel::playbackPicture() {
    return [engine = &engine, tape = videoLoop_] { return video::playbackImage(*tape, *engine); };
}

video::BurnStats& ContentViewModel::burnStats() {
    video::BurnStats* shared = camera_->burnStats();
    return shared ? *shared : ownBurnStats_;
}

// ---- [SECTION] The Audio sheet's camera section ----

VideoPassthroughSettingsModel& ContentViewModel::videoSettings() {
    if (!videoSettings_) {
        FaceCamera* camera = camera_.get();
        videoSettings_ = std::make_unique<VideoPassthroughSettingsModel>(VideoPassthroughSettingsModel::Services{
            .settings = store_,
            .lenses = [camera] { return camera->lenses(); },
            .framesSeen = [camera] { return static_cast<std::uint64_t>(camera->framesSeen()); },
            .outputAttached = [camera] { return camera->frameOutputAttached(); },
            .problem = [camera] { return camera->problem(); },
            .tapeStats = [tape = videoLoop_] { return tape->statsLine(); },
            .main = dispatch::mainQueue(),
        });
        videoSettings_->appear();
    }
    return *videoSettings_;
}

void ContentViewModel::videoSettingsClosed() {
    if (videoSettings_) videoSettings_->disappear();
    videoSettings_.reset();
}

}  // namespace tavrel
