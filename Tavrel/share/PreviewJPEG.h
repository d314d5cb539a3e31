#pragma once
// The preview image of a drop as a JPEG under a byte limit: four qualities per size, then 0.7 of
// the size, down to 320 pixels wide.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/image/Image.h"

namespace tavrel::share {

inline constexpr double kShrink = 0.7;
inline constexpr double kMinWidth = 320;

// The destination once a fitting JPEG is written there (atomically), or none: nothing fits, the
// picture became too narrow, or the write failed; an older file at `to` is then left as it was.
// `passes`, when given, receives how many sizes were tried. Any thread.
std::optional<std::filesystem::path> writePreview(const image::Image& picture, const std::filesystem::path& to,
                                                  std::int64_t maxBytes, int* passes = nullptr);

}  // namespace tavrel::share
