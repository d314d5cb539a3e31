#include "Tavrel/face/PassthroughFaceCamera.h"

#include <memory>

namespace tavrel {

PassthroughFaceCamera::~PassthroughFaceCamera() { camera_.setBurnTarget(nullptr); }

void PassthroughFaceCamera::setBurnTarget(std::optional<video::BurnContext> context) {
    if (!context) {
        camera_.setBurnTarget(nullptr);
        return;
    }
    // One shared_ptr fits the hook's small buffer: the capture thread copies the hook for every
    // frame and so allocates nothing for it.
    auto shared = std::make_shared<video::BurnContext>(std::move(*context));
    camera_.setBurnTarget([shared](const image::ImageRef& frame) { video::handleFrame(*shared, frame); });
}

}  // namespace tavrel
