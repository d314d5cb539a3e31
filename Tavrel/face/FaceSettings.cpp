/*
 * Turns the loosely typed values of the standard store into one plain FaceSettings. Each reader
 * looks its key up once and leaves the conversion of whatever is stored there to the coercion
 * functions. Nothing is written back, so a key that was absent stays absent after a read.
 */
#include "Tavrel/face/FaceSettings.h"

#include "Tavrel/face/SettingsKeys.h"
#include "platform/defaults/DefaultsCoercion.h"

namespace tavrel {

namespace {

bool readBool(defaults::Settings& store, const char* key, bool fallback) {
    const auto value = store.object(key);
    return value ? defaults::coerceToBool(&*value) : fallback;
}

double readDouble(defaults::Settings& store, const char* key, double fallback) {
    const auto value = store.object(key);
    return value ? defaults::coerceToDouble(&*value) : fallback;
}

std::optional<double> readOptionalDouble(defaults::Settings& store, const char* key) {
    const auto value = store.object(key);
    if (!value) return std::nullopt;
    return defaults::coerceToDouble(&*value);
}

std::string readString(defaults::Settings& store, const char* key, const char* fallback) {
    const auto value = store.object(key);
    if (!value) return fallback;
    // The fallback serves two cases: no value under the key, and a value that yields no string.
    return defaults::coerceToString(&*value).value_or(fallback);
}

}  // namespace

FaceSettings FaceSettings::read(defaults::Settings& store) {
    FaceSettings s;
    // The fallbacks repeat the member initialisers in the header; change both together, or a
    // default-constructed copy differs from one read from an empty store.
    s.cameraOn = readBool(store, keys::kCameraPassthrough, false);
    s.cameraDim = readDouble(store, keys::kCameraDim, 0.55);
    s.storedFaceOpacity = readOptionalDouble(store, keys::kFaceOpacity);
    // With nothing stored this is 0.55 while storedFaceOpacity stays empty.
    s.faceOpacity = s.storedFaceOpacity.value_or(0.55);
    s.cameraDeviceID = readString(store, keys::kCameraDeviceID, "");
    s.burnBlendRaw = readString(store, keys::kBurnBlend, "imprint");
    s.burnOpacity = readDouble(store, keys::kBurnOpacity, 0.5);
    s.videoModeRaw = readString(store, keys::kVideoMode, "live");
    s.previewInPlayback = readBool(store, keys::kPreviewInPlayback, true);
    s.duotone = readBool(store, keys::kDuotone, false);
    s.wholePass = readBool(store, keys::kWholePass, true);
    return s;
}

}  // namespace tavrel
