#pragma once
// Draws the "Video passthrough" section into the Audio sheet's scrolling form.
#include "Tavrel/face/VideoPassthroughSettingsModel.h"

namespace tavrel {

void drawVideoPassthroughSection(VideoPassthroughSettingsModel& model);

}  // namespace tavrel
