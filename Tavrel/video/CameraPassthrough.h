#pragma once
// The camera behind the looper's controls: keeps the newest frame for the live picture and hands
// every frame to a hook the face installs while it layers laps into the tape. Owns the capture
// session and the status the screens show (running, problem, frames seen).
//
// Threads: start, startSession, stop, discardSession and every status value belong to the main
// queue; the session opens and closes on the serial queue "app.quorvane.tavrel.camera"; frames
// arrive on the backend's capture thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/Camera.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tavrel::video {

using CameraLens = camera::CameraDevice;

inline constexpr const char* kCameraDeniedText = "Camera access denied — add your user to the video group.";
inline constexpr const char* kNoUsableCameraText = "No usable camera on this device.";

class CameraPassthrough {
public:
    // Called with each frame on the capture thread; must return quickly.
    using FrameHook = std::function<void(const image::ImageRef&)>;

    explicit CameraPassthrough(std::unique_ptr<camera::CameraBackend> backend, dispatch::DispatchQueue& main);
    // Stops streaming and joins the capture and session threads before anything goes.
    ~CameraPassthrough();
    CameraPassthrough(const CameraPassthrough&) = delete;
    CameraPassthrough& operator=(const CameraPassthrough&) = delete;

    // Clears the problem and starts the session on `deviceID` (none: the first camera).
    void start(const std::optional<std::string>& deviceID);
    // Restarts the stored session unchanged, else configures one on `deviceID`. While a
    // configuration is pending it only remembers the device, applied once that one lands.
    void startSession(const std::optional<std::string>& deviceID);
    // Running goes false at once; the session closes its device but stays for a restart.
    void stop();
    // Forgets the session so that the next start opens `deviceID` anew (a device change).
    void discardSession();

    std::vector<CameraLens> availableLenses();

    void setBurnTarget(FrameHook hook);
    image::ImageRef latestFrame() const;

    // main queue
    bool running() const { return running_; }
    bool dataOutputAttached() const { return dataOutputAttached_; }
    const std::optional<std::string>& problem() const { return problem_; }
    bool hasSession() const { return session_ != nullptr; }
    bool configuring() const { return configuring_; }
    // any thread
    std::uint64_t framesSeen() const { return frames_->seen.load(std::memory_order_relaxed); }

    // Tests: returns once the session queue has done what was asked of it so far.
    void waitForSessionQueue() {
        queue_.sync([] {});
    }

private:
    // What the capture thread touches: shared with the sink, so a late frame finds it alive.
    struct Frames {
        std::atomic<std::uint64_t> seen{0};
        mutable std::mutex lock;  // guards latest and hook
        image::ImageRef latest;
        FrameHook hook;
    };
    // One opened device. The stream is touched only on the session queue; queued jobs hold the
    // session, so it outlives them whatever the main thread drops.
    struct Session {
        std::string deviceID;
        std::unique_ptr<camera::CameraStream> stream;
    };
    struct Configured {
        std::optional<std::string> requested;
        std::shared_ptr<Session> session;  // none on failure
        camera::OpenFailure failure = camera::OpenFailure::none;
        std::string detail;  // what failed, for the console
    };

    void configure(const std::optional<std::string>& deviceID);
    void landConfiguration(Configured result);
    void closeStream(std::shared_ptr<Session> session);
    static Configured openSession(camera::CameraBackend& backend, const std::optional<std::string>& deviceID,
                                  const std::shared_ptr<Frames>& frames);
    static camera::FrameSink sinkFor(const std::shared_ptr<Frames>& frames);

    const std::shared_ptr<camera::CameraBackend> backend_;
    dispatch::DispatchQueue& main_;
    const std::shared_ptr<Frames> frames_ = std::make_shared<Frames>();

    // main queue
    std::shared_ptr<Session> session_;
    bool running_ = false;
    bool dataOutputAttached_ = false;
    bool configuring_ = false;
    std::optional<std::optional<std::string>> deferredDevice_;  // asked for while configuring
    bool stopAfterConfiguring_ = false;                         // stopped while configuring
    std::optional<std::string> problem_;

    dispatch::Liveness liveness_;
    dispatch::SerialQueue queue_{"app.quorvane.tavrel.camera"};  // last: joined first
};

}  // namespace tavrel::video
