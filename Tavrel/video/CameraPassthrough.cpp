/*
 * Opens and closes the camera stream on the capture queue and posts the outcome back to the main
 * queue, where the session and flags are updated. The first start configures a session; stop()
 * closes its stream but keeps the session, so a later start reopens the same device. A start or
 * stop that comes during a configuration is remembered and settled when it lands. Frames bypass
 * the main queue: the sink stores the latest and passes it to the hook.
 */
#include "Tavrel/video/CameraPassthrough.h"

#include <algorithm>
#include <utility>

#include "platform/log/Log.h"

namespace tavrel::video {

CameraPassthrough::CameraPassthrough(std::unique_ptr<camera::CameraBackend> backend, dispatch::DispatchQueue& main)
    : backend_(std::move(backend)), main_(main) {}

CameraPassthrough::~CameraPassthrough() {
    liveness_.end();  // configurations landing from now on find nothing to land in
    {
        // A stream that is still closing may deliver a last frame: it must not reach the face.
        std::lock_guard lock(frames_->lock);
        frames_->hook = nullptr;
    }
    if (session_) closeStream(std::move(session_));
    queue_.sync([] {});  // the close above has joined the capture thread
}

void CameraPassthrough::start(const std::optional<std::string>& deviceID) {
    problem_.reset();
    startSession(deviceID);
}

void CameraPassthrough::startSession(const std::optional<std::string>& deviceID) {
    if (configuring_) {
        // One configuration at a time: a second would open the device twice (EBUSY).
        deferredDevice_ = deviceID;
        stopAfterConfiguring_ = false;
        return;
    }
    if (session_) {
        // Set before the device has reopened; a failed reopening sets it back from the main queue.
        running_ = true;
        // The task works on its own shared copies, and members are touched only in the block sent
        // back to main, which the token ties to this object's life.
        queue_.async(
            [backend = backend_, session = session_, frames = frames_, token = liveness_.token(), &main = main_, this] {
                // A stream that is still open is kept, so two starts in a row open the device
                // once.
                if (session->stream) return;
                auto opened = backend->open(session->deviceID, sinkFor(frames));
                if (opened.stream) {
                    session->stream = std::move(opened.stream);
                    return;
                }
                log::line("Camera", "restart failed: " + opened.detail);
                main.async(token.wrap([this, failure = opened.failure] {
                    running_ = false;
                    problem_ = failure == camera::OpenFailure::denied ? kCameraDeniedText : kNoUsableCameraText;
                }));
            });
        return;
    }
    configuring_ = true;
    stopAfterConfiguring_ = false;
    configure(deviceID);
}

void CameraPassthrough::configure(const std::optional<std::string>& deviceID) {
    queue_.async([backend = backend_, frames = frames_, deviceID, token = liveness_.token(), &main = main_, this] {
        Configured result = openSession(*backend, deviceID, frames);
        main.async(token.wrap([this, result = std::move(result)]() mutable { landConfiguration(std::move(result)); }));
    });
}

CameraPassthrough::Configured CameraPassthrough::openSession(camera::CameraBackend& backend,
                                                             const std::optional<std::string>& deviceID,
                                                             const std::shared_ptr<Frames>& frames) {
    // These defaults are the answer when the device list is empty.
    Configured result{deviceID, nullptr, camera::OpenFailure::unusable, "no capture device"};
    const auto devices = backend.devices();
    // A stored camera that is gone falls back to the first one there is.
    auto chosen = std::find_if(devices.begin(), devices.end(),
                               [&](const camera::CameraDevice& d) { return deviceID && d.id == *deviceID; });
    if (chosen == devices.end()) chosen = devices.begin();
    // Still at the end after the fallback means there is no device at all.
    if (chosen == devices.end()) return result;
    auto opened = backend.open(chosen->id, sinkFor(frames));
    result.failure = opened.failure;
    result.detail = std::move(opened.detail);
    // Records the device really opened, which after a fallback is not the one requested.
    if (opened.stream) result.session = std::make_shared<Session>(Session{chosen->id, std::move(opened.stream)});
    return result;
}

void CameraPassthrough::landConfiguration(Configured result) {
    // Cleared first: stop() and startSession() below would otherwise take the configuration as
    // still running and put their work off again.
    configuring_ = false;
    if (result.session) {
        session_ = std::move(result.session);
        dataOutputAttached_ = true;
        running_ = true;
        log::line("Camera", "streaming from " + session_->deviceID);
    } else {
        log::line("Camera", "no session: " + result.detail);
        problem_ = result.failure == camera::OpenFailure::denied ? kCameraDeniedText : kNoUsableCameraText;
    }
    if (std::exchange(stopAfterConfiguring_, false)) {
        stop();
        return;
    }
    if (!deferredDevice_) return;
    // There are two layers of optional: the outer one says that a start was waiting, the inner one
    // is empty when that start named no device.
    const std::optional<std::string> wanted = *std::exchange(deferredDevice_, std::nullopt);
    if (session_) {
        if (wanted && *wanted != session_->deviceID) {
            stop();
            // With the session kept, startSession() would only reopen the old device. If "A" has
            // landed while "B" was waiting, "A" is closed and dropped here, then "B" is
            // configured.
            discardSession();
            startSession(wanted);
        }
    } else if (wanted != result.requested) {
        // After a failure only a different request is tried; the one that has just failed is not
        // repeated.
        startSession(wanted);
    }
}

void CameraPassthrough::stop() {
    running_ = false;
    if (configuring_) {
        // The last call wins: a stop drops the waiting start, and a start made after it clears
        // this flag.
        stopAfterConfiguring_ = true;
        deferredDevice_.reset();
    }
    if (session_) queue_.async([session = session_] { session->stream.reset(); });
}

void CameraPassthrough::closeStream(std::shared_ptr<Session> session) {
    queue_.async([session = std::move(session)] { session->stream.reset(); });
}

void CameraPassthrough::discardSession() {
    // Unlike stop(), this gives up the session too, so the next start configures from the
    // beginning.
    if (session_) closeStream(std::move(session_));
    session_.reset();
    dataOutputAttached_ = false;
}

std::vector<CameraLens> CameraPassthrough::availableLenses() { return backend_->devices(); }

void CameraPassthrough::setBurnTarget(FrameHook hook) {
    std::lock_guard lock(frames_->lock);
    frames_->hook = std::move(hook);
}

image::ImageRef CameraPassthrough::latestFrame() const {
    std::lock_guard lock(frames_->lock);
    return frames_->latest;
}

camera::FrameSink CameraPassthrough::sinkFor(const std::shared_ptr<Frames>& frames) {
    // The sink shares ownership of the frame store, so a frame delivered late still has somewhere
    // valid to land.
    return [frames](const image::ImageRef& frame) {
        // Relaxed order is enough for a bare count; the picture and the hook are guarded by the
        // lock.
        frames->seen.fetch_add(1, std::memory_order_relaxed);
        FrameHook hook;
        {
            std::lock_guard lock(frames->lock);
            frames->latest = frame;
            hook = frames->hook;
        }
        if (hook) hook(frame);  // outside the lock: the hook may take its own, or replace itself
    };
}

}  // namespace tavrel::video
