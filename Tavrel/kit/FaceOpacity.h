#pragma once
// How opaque the main face is drawn over the live camera picture.
#include <optional>
#include "Tavrel/kit/SettingsKeys.h"

namespace tavrel {

// From the stored keys::kCameraPassthrough and keys::kFaceOpacity: 1 without passthrough;
// 0.55 when no opacity is stored (a stored value that is not a finite number counts as none);
// else the stored value capped at 1 and raised to 0.15.
double faceOpacity(bool cameraPassthrough, std::optional<double> storedOpacity);

namespace defaults {
class Settings;
}
// The same rule, read from `store` each time it is asked (the main face passes the standard one).
double faceOpacity(defaults::Settings& store);

}  // namespace tavrel
