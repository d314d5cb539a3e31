#include "platform/ui/ImageTexture.h"

#include <GL/gl.h>

#include <unordered_map>

namespace tavrel::ui {

namespace {
std::uint64_t gUploads = 0;  // GL thread only
// The upload count at each live texture's last upload; GL thread only. A name GL hands out again
// gets a count no earlier texture had. Windows' contexts may each hold the same name: an upload in
// one then only makes the other redraw that texture's place once.
std::unordered_map<std::uint32_t, std::uint64_t> gVersions;
}  // namespace

std::uint64_t ImageTexture::uploads() { return gUploads; }

std::uint64_t ImageTexture::version(ImTextureID id) {
    const auto found = gVersions.find(static_cast<std::uint32_t>(reinterpret_cast<std::intptr_t>(id)));
    return found == gVersions.end() ? 0 : found->second;
}

ImageTexture::~ImageTexture() {
    if (texture_) {
        gVersions.erase(texture_);
        glDeleteTextures(1, &texture_);
    }
}

void ImageTexture::upload(const image::Image& picture) {
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return;
    if (!texture_ || w != width_ || h != height_) {
        if (texture_) {
            gVersions.erase(texture_);
            glDeleteTextures(1, &texture_);
        }
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        width_ = w;
        height_ = h;
    }
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, picture.stride() / 4);
    // Little-endian ARGB32 words are B, G, R, A bytes.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gVersions[texture_] = ++gUploads;
}

void ImageTexture::draw(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1, ImU32 tint) const {
    if (!texture_ || !list) return;
    list->AddImage(textureID(), p0, p1, uv0, uv1, tint);
}

}  // namespace tavrel::ui
