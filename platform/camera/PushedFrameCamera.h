#pragma once
// A camera for tests: its devices and its open result are set by the test, which then pushes
// frames with deliver() on its own thread, standing in for a capture thread.
#include <mutex>

#include "platform/camera/Camera.h"

namespace tavrel::camera {

class PushedFrameCamera final : public CameraBackend {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<CameraDevice> devices{{"cam-1", "TEST CAM"}};
        OpenFailure failure = OpenFailure::none;
        std::vector<std::string> opened;  // ids, one per successful open
        FrameSink sink;                   // the open stream's, none when closed
        int streamsOpen = 0;
    };

    explicit PushedFrameCamera(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::vector<CameraDevice> devices() override {
        std::lock_guard lock(shared_->mutex);
        return shared_->devices;
    }

    CameraOpen open(const std::string& id, FrameSink sink) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->failure != OpenFailure::none) return {nullptr, shared_->failure, "refused by the test"};
        shared_->opened.push_back(id);
        shared_->sink = std::move(sink);
        ++shared_->streamsOpen;
        return {std::make_unique<Stream>(shared_), OpenFailure::none, {}};
    }

    // The test's capture thread: one frame to the open stream, if any.
    static void deliver(Shared& shared, const image::ImageRef& frame) {
        std::lock_guard lock(shared.mutex);  // held like a capture thread that the stream joins
        if (shared.sink) shared.sink(frame);
    }

private:
    struct Stream final : CameraStream {
        explicit Stream(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
        ~Stream() override {
            std::lock_guard lock(shared->mutex);
            shared->sink = nullptr;
            --shared->streamsOpen;
        }
        std::shared_ptr<Shared> shared;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace tavrel::camera
