#pragma once
// Draws the instrument window's content.
#include "Tavrel/face/InstWindowModel.h"

namespace tavrel {

// The window's content, with no bar and no buttons: the editor's place, a progress indicator, or
// "Instrument has no UI", centred in at least InstWindowModel::kMinWidth × kMinHeight.
void drawInstWindow(InstWindowModel& model);
// The same content in the settings' instrument sheet: the instrument's name and "Done" over the
// editor's note, a progress indicator, or "Instrument has no UI", filling the sheet.
void drawInstUISheet(InstWindowModel& model);

}  // namespace tavrel
