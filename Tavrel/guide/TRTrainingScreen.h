#pragma once
// Draws the training toast (a pink notched tab at the right edge with the turning emblem) and the
// training sheet's content. Both read the store or the sheet's model and call their actions only.
#include <array>

#include "Tavrel/guide/TRDiamondView.h"
#include "Tavrel/guide/TRTrainingToastModel.h"
#include "Tavrel/guide/TRTrainingViewModel.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

// The tab's outline: the rectangle with a V cut into its left edge, tip at mid-height, reaching
// in by `depth` but never past half the width. Corners in drawing order.
std::array<ImVec2, 5> notchedTab(const ui::Rect& r, float depth);

inline constexpr float kToastNotchDepth = 13.0f;

// Where the toast for `title` sits in a window of `display` size: against the right edge,
// vertically centred.
ui::Rect trainingToastRect(ImVec2 display, const std::string& title);

// main thread, inside the window's content, after everything the toast lies over. Draws nothing
// while no toast shows or slides; a tap on a toast that is up calls the store's dismissTab().
void drawTrainingToast(TRTrainingToastModel& toast, TRDiamondView& diamond, bool reduceMotion);

// main thread, inside the training sheet's card.
void drawTrainingSheet(TRTrainingViewModel& model);

}  // namespace tavrel
