#pragma once
// A synthetic camera for machines without one (TAVREL_CAMERA=testpattern): one lens, "TEST
// PATTERN", giving moving colour bars 30 times a second on a thread of its own.
#include "platform/camera/Camera.h"

namespace tavrel::camera {

class TestPatternCamera final : public CameraBackend {
public:
    static constexpr int kWidth = 640, kHeight = 360;
    static constexpr const char* kID = "testpattern";

    std::vector<CameraDevice> devices() override;
    CameraOpen open(const std::string& id, FrameSink sink) override;

    // Frame `index` of the pattern: eight bars, moved left by 4 pixels a frame.
    static image::ImageRef frame(std::uint64_t index);
};

}  // namespace tavrel::camera
