#pragma once
// Whether animations should be cut to still poses. Linux has no system setting; GNOME's
// `org.gnome.desktop.interface enable-animations` is the closest, read through GIO. Read once at
// start and again on activation, never per frame.
#include <optional>

namespace tavrel {

// TAVREL_REDUCE_MOTION=1 (tests set it) or the app's own setting wins; otherwise GNOME's switch
// when its schema is installed; otherwise off. A missing schema never aborts the process.
bool readReduceMotion(std::optional<bool> appSetting = std::nullopt);

// GNOME's answer alone: none when the schema or key is missing.
std::optional<bool> gnomeAnimationsEnabled();

}  // namespace tavrel
