#pragma once
// What changed on a window between two frames, found from their draw lists. The framebuffer is cut
// into square tiles, and each tile keeps a hash of everything drawn over it in order (vertices,
// clip, texture, and which picture the texture held); a tile whose hash moved may show other
// pixels. Drawing the lists again with every clip narrowed to the changed rectangles puts exactly
// the pixels of the whole frame there, since each pixel depends only on what is drawn over it.
//
// [x] a triangle touches the tiles of its bounds within its command's scissor, cut to whole
//     pixels as the OpenGL 3 backend cuts it
// [x] a picture uploaded into a texture changes what draws that texture (TextureVersion)
// [x] a new framebuffer size, a draw callback in the lists or reset(): the whole window
// [x] changed tiles merged into at most kMaxRects rectangles, else their bounds
#include <cstdint>
#include <functional>
#include <vector>

#include <imgui.h>

namespace tavrel::ui {

// Framebuffer pixels, from the top left.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

class FrameDamage {
public:
    static constexpr int kTile = 32;
    static constexpr int kMaxRects = 8;
    // Which picture a texture holds: changes with each upload (0 for a texture that never changes).
    using TextureVersion = std::function<std::uint64_t(ImTextureID)>;

    // The rectangles of this frame whose pixels may differ from those of the frame before; keeps
    // this frame's tiles for the next call. All of the window after reset() or a new size.
    std::vector<PixelRect> update(const ImDrawData& data, int fbw, int fbh, const TextureVersion& version);
    // What the window shows is unknown (uncovered, a new font texture): the next update is whole.
    void reset() { tiles_.clear(); }

private:
    int fbw_ = 0, fbh_ = 0, columns_ = 0, rows_ = 0;
    std::vector<std::uint64_t> tiles_, next_;
};

// Narrows every command's clip to `r`, in whole pixels as the GL backend cuts its scissor, so that
// drawing the lists touches only the pixels of `r`; returns the clips as they were.
std::vector<ImVec4> clipDrawData(ImDrawData& data, const PixelRect& r);
void restoreClips(ImDrawData& data, const std::vector<ImVec4>& clips);

}  // namespace tavrel::ui
