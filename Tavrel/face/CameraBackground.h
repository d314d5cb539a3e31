#pragma once
// What lies behind the face's controls: the ground colour or, with the camera on and a capture
// session there, the video layers by mode, fitted (never cropped) at the tape's aspect, under the dim. Decided
// from state on every frame and stored nowhere; the draw function paints what this says.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/image/Image.h"

namespace tavrel {

enum class VideoLayerKind {
    live,      // the live preview provider
    playback,  // the tape's picture under the playhead
};

// A rectangle in pixels, or in units of a picture, origin at the top left.
struct VideoRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VideoRect&) const = default;
};

struct VideoLayer {
    VideoLayerKind kind = VideoLayerKind::live;
    VideoRect frame{0, 0, 1, 1};  // units of the video
    double opacity = 1;
    bool operator==(const VideoLayer&) const = default;
};

struct CameraBackgroundState {
    bool cameraOn = false;
    bool hasSession = false;  // the camera has a capture session, running or stopped
    double cameraDim = 0.55;
    std::string_view videoModeRaw = "live";
    bool previewInPlayback = true;
    bool recording = false;                        // the engine's layering or punching
    std::optional<image::UnitRect> previewCell{};  // origin bottom left; none before the first tick
    int tapeWidth = 0, tapeHeight = 0;
};

struct CameraBackground {
    bool showsCamera = false;        // false: the ground colour only
    double aspect = 1;               // the video's width / height
    std::vector<VideoLayer> layers;  // bottom to top
    double dim = 0;                  // the ground colour over the video at this opacity
    bool operator==(const CameraBackground&) const = default;
};

// The live preview's opacity: always with preview-in-playback, else only while recording.
double previewOpacity(bool previewInPlayback, bool recording);
CameraBackground cameraBackground(const CameraBackgroundState& state);
// The video fitted (never cropped) at `aspect`, centred in a W × H window: where the window's
// shape differs from the tape's, the ground shows beside it, and every mosaic cell stays on
// screen. Without a usable aspect it is the window itself.
VideoRect fitVideo(double aspect, double W, double H);
// A layer's frame in pixels of a W × H video.
VideoRect layerRect(const VideoLayer& layer, double W, double H);
// Each layer's frame in a W × H window, bottom to top: what the view paints.
std::vector<VideoRect> layerRectsInWindow(const CameraBackground& background, double W, double H);

}  // namespace tavrel
