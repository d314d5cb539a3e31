// [SECTION] Construction
// [SECTION] The tick's steps
// [SECTION] Change handlers
// [SECTION] Layers: which pictures lie behind the controls
// [SECTION] Providers: the live preview and the tape's picture
// [SECTION] The Audio sheet's camera section
#include "Tavrel/face/CameraModel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/TickCount.h"

namespace tavrel {

double tapeAspect(ScreenSize screen) { return screen.width / std::max(screen.height, 1.0); }

// ---- [SECTION] Construction ----

CameraModel::CameraModel(Deps deps)
    : engine_(deps.engine),
      store_(deps.store),
      mainQueue_(deps.mainQueue),
      training_(deps.training),
      settings_(deps.settings),
      effectMix_(std::move(deps.effectMix)),
      camera_(deps.camera ? std::move(deps.camera) : std::make_unique<NullCamera>()),
      videoLoop_(video::VideoLoop::make(tapeAspect(deps.screen), std::move(deps.tapeQueue))) {}

CameraModel::~CameraModel() {
    camera_->setBurnTarget(std::nullopt);
    camera_->stop();
}

// ---- [SECTION] The tick's steps ----

bool CameraModel::recording() const { return engine_.layering() || engine_.punching(); }

void CameraModel::followTakes(const EngineReadout& readout) {
    if (video::advanceTake(takeClock_, *videoLoop_, readout, settings_.videoMode()).began) {
        if (takeClock_.takes >= 2) training_.tick("first-layer");
        if (settings_.videoModeRaw == "mosaic" && settings_.cameraOn) training_.tick("mosaic");
    }
}

void CameraModel::handOffLap(const EngineReadout& readout) { video::publishLap(*lapSync_, readout); }

void CameraModel::superviseCamera() {
    const bool running = camera_->running();
    const bool problem = camera_->problem().has_value();
    if (settings_.cameraOn) {
        if (running || problem) {
            cameraRetry_ = 0;
        } else if (countTick(cameraRetry_, 30)) {
            camera_->start(settings_.cameraDeviceID);
        }
    } else if (running) {
        camera_->stop();
    } else {
        cameraRetry_ = 0;
    }
}

void CameraModel::placePreviewCell(const EngineReadout& readout) {
    video::updatePreviewCell(*videoLoop_, readout, previewCell_);
}

void CameraModel::sizeTapeToLoop(const EngineReadout& readout) {
    video::sizeTapeToLoop(*videoLoop_, readout, settings_.videoMode(), settings_.cameraOn);
}

// ---- [SECTION] Change handlers ----

void CameraModel::watchSettings() {
    videoModeWatch_.observe(settings_.videoModeRaw, [this](const std::string&) { applyVideoMode(); });
    burnBlendWatch_.observe(settings_.burnBlendRaw, [this](const std::string&) { applyVideoMode(); });
    burnOpacityWatch_.observe(settings_.burnOpacity, [this](double) { applyVideoMode(); });
    duotoneWatch_.observe(settings_.duotone, [this](bool) { applyVideoMode(); });
    // The tint's hue follows the mix.
    fxMixWatch_.observe(effectMix_(), [this](float) {
        if (settings_.duotone) applyVideoMode();
    });
    cameraOnWatch_.observe(settings_.cameraOn, [this](bool on) { onCameraToggle(on); });
    cameraDeviceWatch_.observe(settings_.cameraDeviceID, [this](const std::string&) { onCameraDeviceChange(); });
}

void CameraModel::applyVideoMode() {
    // The engine outlives the face and the camera (AppServices builds it first); the tape, gate
    // and lap sync are shared with the handler, which may run a frame after the face lets go.
    const std::shared_ptr<AudioEngine> engineRef(std::shared_ptr<void>(), &engine_);
    camera_->setBurnTarget(video::makeBurnContext(settings_.cameraOn,
                                                  {.mode = settings_.videoMode(),
                                                   .blend = settings_.burnBlend(),
                                                   .opacity = settings_.burnOpacity,
                                                   .duotone = settings_.duotone,
                                                   .hue = static_cast<double>(effectMix_())},
                                                  engineRef, videoLoop_, lapSync_, burnGate_));
}

void CameraModel::onCameraToggle(bool on) {
    if (on) {
        training_.tick("camera");
        camera_->start(settings_.cameraDeviceID);
    } else {
        camera_->stop();
    }
    applyVideoMode();
}

void CameraModel::onCameraDeviceChange() {
    // Off: the next start opens the new device.
    if (!camera_->running()) return;
    camera_->stop();
    camera_->discardSession();
    camera_->startSession(settings_.cameraDeviceID);
}

void CameraModel::startIfOn() {
    if (settings_.cameraOn) camera_->start(settings_.cameraDeviceID);
}

void CameraModel::resetLayers() { video::resetVideoLayers(*videoLoop_, *burnGate_, takeClock_, engine_); }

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

VideoRect fitVideo(double aspect, double W, double H) {
    if (!(aspect > 0) || !std::isfinite(aspect) || !(W > 0) || !(H > 0))
        return {0, 0, std::max(W, 0.0), std::max(H, 0.0)};
    const double w = std::min(W, H * aspect), h = w / aspect;
    return {(W - w) / 2, (H - h) / 2, w, h};
}

VideoRect layerRect(const VideoLayer& layer, double W, double H) {
    const VideoRect& f = layer.frame;
    return {W * f.x, H * f.y, W * f.width, H * f.height};
}

std::vector<VideoRect> layerRectsInWindow(const CameraBackground& background, double W, double H) {
    const VideoRect video = fitVideo(background.aspect, W, H);
    std::vector<VideoRect> out;
    out.reserve(background.layers.size());
    for (const VideoLayer& l : background.layers) {
        const VideoRect r = layerRect(l, video.width, video.height);
        out.push_back({video.x + r.x, video.y + r.y, r.width, r.height});
    }
    return out;
}

CameraBackground CameraModel::cameraBackground() const {
    return tavrel::cameraBackground({
        .cameraOn = settings_.cameraOn,
        .hasSession = camera_->hasSession(),
        .cameraDim = settings_.cameraDim,
        .videoModeRaw = settings_.videoModeRaw,
        .previewInPlayback = settings_.previewInPlayback,
        .recording = recording(),
        .previewCell = previewCell_,
        .tapeWidth = videoLoop_->width,
        .tapeHeight = videoLoop_->height,
    });
}

// ---- [SECTION] Providers ----

struct CameraModel::LivePreviewMemo {
    image::ImageRef frame;  // the camera frame the picture was made from
    bool duotone = false;
    double hue = 0;
    image::ImageRef picture;
};

video::PictureProvider CameraModel::livePreview() {
    if (!livePreviewMemo_) livePreviewMemo_ = std::make_shared<LivePreviewMemo>();
    // The hue is the effect mix as the face holds it, a 32-bit float, widened.
    return [camera = camera_.get(), tape = videoLoop_, memo = livePreviewMemo_, duotone = settings_.duotone,
            hue = static_cast<double>(effectMix_())] {
        image::ImageRef frame = camera->latestFrame();
        if (!frame) return image::ImageRef{};
        // The display may draw faster than the camera delivers: one picture per frame and tint.
        if (frame == memo->frame && duotone == memo->duotone && hue == memo->hue && memo->picture) return memo->picture;
        image::ImageRef picture = video::livePicture(*tape, frame, duotone, hue);
        *memo = {std::move(frame), duotone, hue, picture};
        return picture;
    };
}

video::PictureProvider CameraModel::playbackPicture() {
    return [engine = &engine_, tape = videoLoop_] { return video::playbackImage(*tape, *engine); };
}

video::BurnStats& CameraModel::burnStats() {
    video::BurnStats* shared = camera_->burnStats();
    return shared ? *shared : ownBurnStats_;
}

// ---- [SECTION] The Audio sheet's camera section ----

VideoPassthroughSettingsModel& CameraModel::videoSettings() {
    if (!videoSettings_) {
        FaceCamera* camera = camera_.get();
        videoSettings_ = std::make_unique<VideoPassthroughSettingsModel>(VideoPassthroughSettingsModel::Services{
            .settings = store_,
            .lenses = [camera] { return camera->lenses(); },
            .framesSeen = [camera] { return static_cast<std::uint64_t>(camera->framesSeen()); },
            .outputAttached = [camera] { return camera->frameOutputAttached(); },
            .problem = [camera] { return camera->problem(); },
            .tapeStats = [tape = videoLoop_] { return tape->statsLine(); },
            .main = mainQueue_,
        });
        videoSettings_->appear();
    }
    return *videoSettings_;
}

void CameraModel::videoSettingsClosed() {
    if (videoSettings_) videoSettings_->disappear();
    videoSettings_.reset();
}

}  // namespace tavrel
