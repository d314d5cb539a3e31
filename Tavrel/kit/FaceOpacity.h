#pragma once
// How opaque the main face is drawn over the live camera picture.
#include <optional>

namespace tavrel {

// From the stored "tavrel.cameraPassthrough" and "tavrel.faceOpacity": 1 without passthrough;
// 0.55 when no opacity is stored (a stored value that is not a finite number counts as none);
// else the stored value capped at 1 and raised to 0.15.
double faceOpacity(bool cameraPassthrough, std::optional<double> storedOpacity);

namespace defaults {
class Settings;
}
// The same rule, read from `store` each time it is asked (the main face passes the standard one).
double faceOpacity(defaults::Settings& store);

inline constexpr const char* kCameraPassthroughKey = "tavrel.cameraPassthrough";
inline constexpr const char* kFaceOpacityKey = "tavrel.faceOpacity";

}  // namespace tavrel
