#pragma once
// JPEG encoding through libjpeg(-turbo): the picture composited over black (its premultiplied
// colour), 4:2:0, baseline.
#include <optional>
#include <string>

#include "platform/image/Image.h"

namespace tavrel::image {

// The JPEG bytes of `image` at `quality` from 0 to 1 (libjpeg's 0 to 100); none when libjpeg
// refuses. Any thread.
std::optional<std::string> encodeJPEG(const Image& image, double quality);

}  // namespace tavrel::image
