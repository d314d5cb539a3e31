#pragma once
// Draws the instrument picker inside its sheet and calls the model's actions.
#include "Tavrel/face/InstPickerModel.h"

namespace tavrel {

// The sheet's content: the bar with "Cancel", the list (or a spinner while the plug-ins are
// scanned, or the empty state), and a failure at the bottom.
void drawInstPicker(InstPickerModel& model);

}  // namespace tavrel
