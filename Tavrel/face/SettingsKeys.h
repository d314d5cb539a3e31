#pragma once
// The standard store's keys that the main face and its settings sheets read and write; the keys
// of the subsystems below it are in their own SettingsKeys.h. Stored files rely on these values;
// never change one.
#include "Tavrel/kit/SettingsKeys.h"
#include "Tavrel/library/SettingsKeys.h"

namespace tavrel::keys {

// The camera and the burn (the kit's header has the passthrough and the face's opacity).
inline constexpr const char* kCameraDim = "tavrel.cameraDim";
inline constexpr const char* kCameraDeviceID = "tavrel.cameraDeviceID";
inline constexpr const char* kBurnBlend = "tavrel.burnBlend";
inline constexpr const char* kBurnOpacity = "tavrel.burnOpacity";
inline constexpr const char* kVideoMode = "tavrel.videoMode";
// The face's switches.
inline constexpr const char* kPreviewInPlayback = "tavrel.previewInPlayback";
inline constexpr const char* kDuotone = "tavrel.duotone";
inline constexpr const char* kWholePass = "tavrel.wholePass";  // QUANT
// The transport and effect state the face remembers across launches.
inline constexpr const char* kMonitor = "tavrel.monitor";
inline constexpr const char* kOverdubMode = "tavrel.overdubMode";
inline constexpr const char* kPlaying = "tavrel.playing";
inline constexpr const char* kReversed = "tavrel.reversed";
inline constexpr const char* kFXChainState = "tavrel.fxChainState";
// Where a stored chain that does not decode is kept before it is overwritten.
inline constexpr const char* kUnreadableFXChainState = "tavrel.fxChainState.unreadable";
inline constexpr const char* kGain = "tavrel.gain";
inline constexpr const char* kPan = "tavrel.pan";
inline constexpr const char* kFXMacros = "tavrel.fxMacros";

// Keys only a version before the what's-new store wrote among others: any of them stored means
// an earlier install.
inline constexpr const char* kLegacyInstallKeys[] = {kMonitor, kOverdubMode, kPlaying, kCurrentProjectID, kVideoMode};

}  // namespace tavrel::keys
