#pragma once
// The main face's own overlay: the wall toast, shown while the last members-wall post is fresh.
// (The info overlay and the training toast and sheet are FaceGuide's.) main thread.
#include "Tavrel/face/ContentViewModel.h"

namespace tavrel {

void drawWallToast(ContentViewModel& model);

}  // namespace tavrel
