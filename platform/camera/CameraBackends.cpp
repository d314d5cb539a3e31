/*
 * Chooses the camera backend by reading TAVREL_CAMERA anew on each call; the match is exact, case
 * included, so unset or misspelt means V4L2.
 */
#include <cstdlib>
#include <cstring>

#include "platform/camera/Camera.h"
#include "platform/camera/TestPatternCamera.h"
#include "platform/camera/V4L2Camera.h"

namespace tavrel::camera {

std::unique_ptr<CameraBackend> makeCameraBackend() {
    const char* chosen = std::getenv("TAVREL_CAMERA");
    if (chosen && std::strcmp(chosen, "testpattern") == 0) return std::make_unique<TestPatternCamera>();
    return std::make_unique<V4L2Camera>();
}

}  // namespace tavrel::camera
