#include "Tavrel/kit/FaceOpacity.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

double faceOpacity(bool cameraPassthrough, std::optional<double> storedOpacity) {
  if (!cameraPassthrough) return 1.0;
  if (!storedOpacity || !std::isfinite(*storedOpacity)) return 0.55;
  return std::max(std::min(*storedOpacity, 1.0), 0.15);
}

}  // namespace tavrel
