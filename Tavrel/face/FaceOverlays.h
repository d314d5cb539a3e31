#pragma once
// The main face's own overlays: the wall toast, shown while the last members-wall post is fresh,
// the save problem, shown until a save succeeds or a tap takes it away, and what became of the
// current take's load. (The info overlay and the training toast and sheet are FaceGuide's.)
// main thread.
#include "Tavrel/face/ContentViewModel.h"

namespace tavrel {

void drawWallToast(ContentViewModel& model);
void drawSaveProblem(ContentViewModel& model);
void drawTakeNotice(ContentViewModel& model);
void drawAudioNotice(ContentViewModel& model);

}  // namespace tavrel
