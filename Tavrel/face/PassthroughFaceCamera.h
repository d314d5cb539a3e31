#pragma once
// The face's camera interface over the app's CameraPassthrough: status, start and stop, the
// session calls of a device change, and the burn target, which runs the lap layering's frame
// handler with the context the face installed. It also keeps the burn views' draw counters.
#include "Tavrel/face/FaceCamera.h"
#include "Tavrel/video/CameraPassthrough.h"

namespace tavrel {

class PassthroughFaceCamera final : public FaceCamera {
public:
    // `camera` must outlive this adapter (AppServices owns it; the face holds the adapter).
    explicit PassthroughFaceCamera(video::CameraPassthrough& camera) : camera_(camera) {}
    // Removes the burn target: the face's tape and gate must not be fed once the face is gone.
    ~PassthroughFaceCamera() override;

    bool running() const override { return camera_.running(); }
    std::optional<std::string> problem() const override { return camera_.problem(); }
    int64_t framesSeen() const override { return static_cast<int64_t>(camera_.framesSeen()); }
    bool frameOutputAttached() const override { return camera_.dataOutputAttached(); }
    void start(const std::string& deviceID) override { camera_.start(selected(deviceID)); }
    void stop() override { camera_.stop(); }
    std::string burnStatsLine() const override { return stats_.line(); }

    bool hasSession() const override { return camera_.hasSession(); }
    void startSession(const std::string& deviceID) override { camera_.startSession(selected(deviceID)); }
    void discardSession() override { camera_.discardSession(); }
    void setBurnTarget(std::optional<video::BurnContext> context) override;
    image::ImageRef latestFrame() const override { return camera_.latestFrame(); }
    std::vector<camera::CameraDevice> lenses() override { return camera_.availableLenses(); }
    video::BurnStats* burnStats() override { return &stats_; }

    video::CameraPassthrough& passthrough() { return camera_; }

private:
    // The face's empty text is the default camera.
    static std::optional<std::string> selected(const std::string& deviceID) {
        return deviceID.empty() ? std::nullopt : std::optional<std::string>(deviceID);
    }

    video::CameraPassthrough& camera_;
    video::BurnStats stats_;  // main thread: the burn views draw there
};

}  // namespace tavrel
