#pragma once
// Draws the on-screen keys and hands each key's touches to the model.
#include "Tavrel/face/KeyboardModel.h"

namespace tavrel {

// A strip KeyboardModel::kHeight high across the width offered, at the cursor.
void drawKeyboard(KeyboardModel& model, const char* id);

}  // namespace tavrel
