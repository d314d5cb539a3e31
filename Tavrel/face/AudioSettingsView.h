#pragma once
// Draws the "Audio" settings sheet and calls the model's actions.
#include "Tavrel/face/AudioSettingsModel.h"

namespace tavrel {

// The sheet's content, inside the card the presenter gives it: the bar with "Done", then the
// form's sections in order, and the instrument picker sheet above it while it is shown.
void drawAudioSettings(AudioSettingsModel& model);

}  // namespace tavrel
