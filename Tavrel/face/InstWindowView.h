#pragma once
// Draws the instrument window's content.
#include "Tavrel/face/InstWindowModel.h"

namespace tavrel {

// The window's content: the editor's place, a progress indicator, or "Instrument has no UI",
// centred in at least InstWindowModel::kMinWidth × kMinHeight.
void drawInstWindow(InstWindowModel& model);

}  // namespace tavrel
