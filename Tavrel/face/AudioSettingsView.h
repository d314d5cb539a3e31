#pragma once
// Draws the "Audio" settings sheet and calls the model's actions.
#include <functional>

#include "Tavrel/face/AudioSettingsModel.h"

namespace tavrel {

// The sheet's content, inside the card the presenter gives it: the bar with "Done", then the
// form's sections in order, and the instrument picker sheet above it while it is shown.
// `videoSection` draws the "Video passthrough" section in its place, last in the form.
void drawAudioSettings(AudioSettingsModel& model, const std::function<void()>& videoSection = {});

}  // namespace tavrel
