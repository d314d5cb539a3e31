#pragma once
// Draws the effect screens: the Input FX sheet, the effect picker, the slot cards, their
// parameter rows and the knob skin section. Each only reads its model and calls its actions.
// Names, manufacturers and unit texts come from plug-ins and are drawn as text, never as a
// format.
#include <functional>

#include "Tavrel/engine/QuorvaneWrapSectionModel.h"
#include "Tavrel/face/FXChainModel.h"

namespace tavrel {

// Sheet ids of the presentations the Input FX sheet makes.
inline constexpr const char* kFXPickerSheet = "tavrel.sheet.fxpicker";
inline constexpr const char* kFXFullUISheet = "tavrel.sheet.fxfullui";

// main thread, all of them, inside a window's (or a sheet's) content.
// One frame of the Input FX sheet; "Done" calls `done`.
void drawFXChainSheet(FXChainModel& model, const std::function<void()>& done);
void drawFXPicker(FXPickerModel& model);
// Full width at the cursor. Returns false when the card's effect was removed this frame: the
// caller draws nothing more of that slot (or of its list) until the next frame.
bool drawFXNodeCard(FXNodeCardModel& card);
void drawParamRow(ParamRowModel& row);
void drawQuorvaneWrapSection(QuorvaneWrapSectionModel& section);

}  // namespace tavrel
