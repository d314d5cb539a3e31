#pragma once
// The main face's settings in the standard store (keys in SettingsKeys.h), as one frame reads
// them. The face reads them once at the start of every frame; its sub-models read that copy.
#include <optional>
#include <string>

#include "Tavrel/video/VideoLoop.h"
#include "platform/defaults/Settings.h"

namespace tavrel {

struct FaceSettings {
    bool cameraOn = false;
    double cameraDim = 0.55;
    double faceOpacity = 0.55;
    std::optional<double> storedFaceOpacity;  // none: never written (the panels' rule needs to know)
    std::string cameraDeviceID;
    std::string burnBlendRaw = "imprint";  // as stored; unknown text reads as imprint
    double burnOpacity = 0.5;
    std::string videoModeRaw = "live";  // as stored; unknown text reads as live
    bool previewInPlayback = true;
    bool duotone = false;
    bool wholePass = true;

    video::VideoMode videoMode() const { return video::videoModeFrom(videoModeRaw); }
    video::BurnBlend burnBlend() const { return video::burnBlendFrom(burnBlendRaw); }

    // Each key once; an absent key gives its default. Writes nothing.
    static FaceSettings read(defaults::Settings& store);
    bool operator==(const FaceSettings&) const = default;
};

}  // namespace tavrel
