#pragma once
// The standard store's keys that the kit reads: the face's opacity over the camera picture.
// Stored files rely on these values; never change one.
namespace tavrel::keys {

inline constexpr const char* kCameraPassthrough = "tavrel.cameraPassthrough";
inline constexpr const char* kFaceOpacity = "tavrel.faceOpacity";

}  // namespace tavrel::keys
