/*
 * Searches for the first JPEG encoding within the byte limit, from the best quality at full size
 * downwards. If no quality fits, the picture is drawn smaller and that copy feeds the next round.
 * The first encoding that fits ends the search, even when writing it fails.
 */
#include "Tavrel/share/PreviewJPEG.h"

#include "platform/image/JPEG.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel::share {

std::optional<std::filesystem::path> writePreview(const image::Image& picture, const std::filesystem::path& to,
                                                  std::int64_t maxBytes, int* passes) {
    static constexpr double kQualities[] = {0.85, 0.7, 0.55, 0.4};
    image::ImageRef scaled;  // the current picture after the first pass
    const image::Image* current = &picture;
    for (int pass = 1; pass <= 4; ++pass) {
        if (passes) *passes = pass;
        for (double quality : kQualities) {
            const std::optional<std::string> bytes = image::encodeJPEG(*current, quality);
            if (!bytes || std::int64_t(bytes->size()) > maxBytes) continue;
            // Replaced by rename: the old preview stays until the new one is complete.
            if (paths::writeFileAtomically(to, *bytes)) return std::nullopt;
            return to;
        }
        const double width = current->width() * kShrink, height = current->height() * kShrink;
        // A picture 600 wide is tried at 600 and 420, then 294 ends the search. The original size
        // is tried however narrow it is.
        if (width < kMinWidth || pass == 4) return std::nullopt;
        std::optional<image::Canvas> canvas =
            image::Canvas::make(int(std::lround(width)), int(std::max(1L, std::lround(height))));
        if (!canvas) return std::nullopt;
        canvas->draw(*current, {.scale = kShrink}, image::BlendOp::source);
        // current may point at the picture that scaled holds, so the draw has to come before this
        // replaces it.
        scaled = std::move(*canvas).finish();
        current = scaled.get();
    }
    return std::nullopt;
}

}  // namespace tavrel::share
