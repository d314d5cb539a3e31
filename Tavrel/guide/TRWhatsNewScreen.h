#pragma once
// Presents the what's-new sheet while the store has a pending release.
#include "Tavrel/guide/TRWhatsNewModel.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

// Where GOT IT sits on the sheet's card (the window tests click it).
ui::Rect whatsNewGotItRect(ImVec2 display);

// main thread, inside the window's content: the sheet while `model.isShown()`. Every way it
// closes (GOT IT, the scrim, Escape, the window closing) reaches the store's dismiss() once.
// `model` must outlive the presentation.
void presentWhatsNew(const char* sheetId, TRWhatsNewModel& model);

}  // namespace tavrel
