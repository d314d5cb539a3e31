#pragma once
// A picture on the GPU: an image::Image uploaded to an OpenGL texture and drawn through an
// ImGui draw list. The GL thread with the window's context current, only.
//
// [x] upload with glTexSubImage2D from BGRA rows (GL_BGRA, rows of the image's stride)
// [x] the texture is re-created when the size changes
// [x] drawn with given UVs through ImDrawList::AddImage
// [ ] premultiplied blending: ImGui blends straight alpha, so half-transparent pixels draw a
//     little dark (the tape's pictures are opaque or fully transparent)
#include <cstdint>

#include <imgui.h>

#include "platform/image/Image.h"

namespace tavrel::ui {

class ImageTexture {
public:
    ImageTexture() = default;
    ~ImageTexture();
    ImageTexture(const ImageTexture&) = delete;
    ImageTexture& operator=(const ImageTexture&) = delete;

    // Copies the picture into the texture, making or re-making it as its size requires.
    void upload(const image::Image& picture);
    // Draws the texture over p0…p1 with `uv0`…`uv1` of it; nothing before the first upload.
    void draw(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 uv0 = ImVec2(0, 0), ImVec2 uv1 = ImVec2(1, 1),
              ImU32 tint = IM_COL32_WHITE) const;

    // Pictures uploaded by every texture so far: lists like the last frame's over no new picture
    // draw the same pixels.
    static std::uint64_t uploads();
    // Which picture the texture `id` holds: a new number with each upload, so a frame that drew
    // the same lists over a new picture still differs; 0 for a texture that is not an
    // ImageTexture (the font atlas).
    static std::uint64_t version(ImTextureID id);

    std::uint32_t id() const { return texture_; }
    int width() const { return width_; }
    int height() const { return height_; }
    ImTextureID textureID() const { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture_)); }

private:
    std::uint32_t texture_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace tavrel::ui
