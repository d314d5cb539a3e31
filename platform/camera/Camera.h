#pragma once
// Cameras: the devices there are and, for one opened device, BGRA frames on a capture thread.
//
// [x] CameraBackend: list, open (frames to a sink on the backend's thread), stop by destroying
//     the stream
// [x] V4L2 (V4L2Camera.h), a synthetic source for machines without one (TestPatternCamera.h),
//     a double the tests push frames through (PushedFrameCamera.h)
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/Image.h"

namespace tavrel::camera {

struct CameraDevice {
    std::string id;     // stable across reboots and replugging: what settings store
    std::string label;  // what a settings screen lists
    bool operator==(const CameraDevice&) const = default;
};

enum class OpenFailure { none, denied, unusable };

// Called with every frame on the stream's capture thread; must return quickly.
using FrameSink = std::function<void(const image::ImageRef&)>;

// An open device delivering frames. Destroying it stops streaming and joins its thread, so no
// frame reaches the sink afterwards.
class CameraStream {
public:
    virtual ~CameraStream() = default;
};

struct CameraOpen {
    std::unique_ptr<CameraStream> stream;  // none on failure
    OpenFailure failure = OpenFailure::none;
    std::string detail;  // what failed, for the console
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // The capture devices there are now, in a stable order. Any thread.
    virtual std::vector<CameraDevice> devices() = 0;
    // Opens `id` and starts its frames; may block for as long as the device takes. Any thread
    // but a sink's.
    virtual CameraOpen open(const std::string& id, FrameSink sink) = 0;
};

// The backend the environment asks for: TAVREL_CAMERA=testpattern gives the synthetic source,
// anything else the machine's V4L2 devices.
std::unique_ptr<CameraBackend> makeCameraBackend();

}  // namespace tavrel::camera
