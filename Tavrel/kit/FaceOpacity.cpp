/*
 * Works out the face's opacity: 1 without camera passthrough, otherwise the stored value held
 * between 0.15 and 1. The Settings overload only reads the two values and passes them to the
 * other.
 */
#include "Tavrel/kit/FaceOpacity.h"
#include "Tavrel/kit/SettingsKeys.h"

#include <algorithm>
#include <cmath>

#include "platform/defaults/DefaultsCoercion.h"
#include "platform/defaults/Settings.h"

namespace tavrel {

double faceOpacity(bool cameraPassthrough, std::optional<double> storedOpacity) {
    if (!cameraPassthrough) return 1.0;
    // Tested before clamping because a NaN would pass through min and max unchanged.
    if (!storedOpacity || !std::isfinite(*storedOpacity)) return 0.55;
    return std::max(std::min(*storedOpacity, 1.0), 0.15);
}

double faceOpacity(defaults::Settings& store) {
    const bool passthrough = store.boolForKey(keys::kCameraPassthrough);
    std::optional<double> stored;
    if (const auto value = store.object(keys::kFaceOpacity)) stored = defaults::coerceToDouble(&*value);
    return faceOpacity(passthrough, stored);
}

}  // namespace tavrel
