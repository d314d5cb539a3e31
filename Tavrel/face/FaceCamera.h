#pragma once
// What the main face asks of the camera: whether it runs, why it cannot, how many frames it has
// seen, and the burn view's draw counters for the diagnostics file. The real camera is
// PassthroughFaceCamera (over video::CameraPassthrough); a face built without one holds a
// NullCamera.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/video/BurnView.h"
#include "Tavrel/video/LapLayering.h"
#include "platform/camera/Camera.h"
#include "platform/image/Image.h"

namespace tavrel {

class FaceCamera {
public:
    virtual ~FaceCamera() = default;

    // main thread, all of them. framesSeen and the attached flag are counted on the camera's
    // frame thread, so implementations keep them in atomics.
    virtual bool running() const = 0;
    // Why the camera cannot run (access denied, no usable camera); none while it may.
    virtual std::optional<std::string> problem() const = 0;
    virtual int64_t framesSeen() const = 0;
    virtual bool frameOutputAttached() const = 0;
    // `deviceID` empty: the default camera.
    virtual void start(const std::string& deviceID) = 0;
    virtual void stop() = 0;
    // The burn view's draw counters, one line; empty without a burn view.
    virtual std::string burnStatsLine() const = 0;

    // Installs the handler that burns frames into the tape with `context` (video::handleFrame),
    // releasing the one it replaces; none: frames only refresh the live picture.
    virtual void setBurnTarget(std::optional<video::BurnContext> context) { (void)context; }
    // A device change: forgets the session so that it is opened anew on `deviceID`. Jobs already
    // queued keep the old session alive until they have run.
    virtual void discardSession() {}
    // Restarts the kept session, else opens one on `deviceID` (empty: the default camera).
    virtual void startSession(const std::string& deviceID) { start(deviceID); }
    // The calls below suit a face without a camera by default. main thread, unless said.
    // A capture session exists; it stays while stopped. The face shows the camera layer then.
    virtual bool hasSession() const { return false; }
    // The newest frame; none before the first. Any thread.
    virtual image::ImageRef latestFrame() const { return nullptr; }
    // The cameras there are now, for the settings section.
    virtual std::vector<camera::CameraDevice> lenses() { return {}; }
    // The counters every burn view of the face draws into; none: the face keeps its own.
    virtual video::BurnStats* burnStats() { return nullptr; }
};

// No camera in this build: never runs; a start reports that no camera is available, which stops
// the tick's retries until the camera is switched off and on.
class NullCamera final : public FaceCamera {
public:
    static constexpr const char* kProblem = "no camera available";

    bool running() const override { return false; }
    std::optional<std::string> problem() const override { return problem_; }
    int64_t framesSeen() const override { return 0; }
    bool frameOutputAttached() const override { return false; }
    void start(const std::string&) override { problem_ = kProblem; }
    void stop() override { problem_.reset(); }
    std::string burnStatsLine() const override { return {}; }

private:
    std::optional<std::string> problem_;
};

}  // namespace tavrel
