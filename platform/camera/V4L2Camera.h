#pragma once
// The machine's cameras through V4L2: capture nodes under /dev, named by their stable
// /dev/v4l/by-id link (else their bus), streamed from mmap buffers on a capture thread and
// converted to BGRA (FrameConverter.h).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/camera/Camera.h"

namespace tavrel::camera {

struct V4L2Capability {
    std::string card, busInfo;
    std::uint32_t capabilities = 0, deviceCaps = 0;
};

// What VIDIOC_QUERYCAP says of a node; none when it cannot be opened or asked.
using CapabilityQuery = std::function<std::optional<V4L2Capability>(const std::filesystem::path& node)>;
std::optional<V4L2Capability> queryCapability(const std::filesystem::path& node);

// Why a device node did not open, by its errno: no permission is the user's to fix.
OpenFailure failureForErrno(int error);

class V4L2Camera final : public CameraBackend {
public:
    // Capture size asked of the device; it may give another.
    static constexpr int kWidth = 1280, kHeight = 720;

    explicit V4L2Camera(std::filesystem::path root = "/dev", CapabilityQuery query = queryCapability);

    std::vector<CameraDevice> devices() override;
    CameraOpen open(const std::string& id, FrameSink sink) override;

private:
    struct Node {
        std::filesystem::path path;
        CameraDevice device;
    };
    std::vector<Node> nodes();

    std::filesystem::path root_;
    CapabilityQuery query_;
};

}  // namespace tavrel::camera
