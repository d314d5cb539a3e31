#pragma once
// Paints the looper's transport face with cairo. Reads the model, decides nothing.
#include <cairo.h>

#include "TavrelLV2/LooperTransportModel.h"

namespace tavrel {

// main thread: fills `width` x `height` from the top-left corner of `cr`.
void drawTransport(cairo_t* cr, const LooperTransportModel& model, float width, float height);

}  // namespace tavrel
