/*
 * Uploads pictures into an OpenGL texture and reads them back to check size, byte order and row
 * order. The fixture opens a hidden window and a context for each test, and skips where either
 * can't be had. The texture calls need that context to be current, which it is from its creation
 * until TearDown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <GL/gl.h>
#include <SDL.h>

#include "platform/image/Image.h"
#include "platform/ui/ImageTexture.h"

namespace tavrel::ui {
namespace {

// A hidden window with the app's kind of context (OpenGL 3.2 core) on the test's X display.
class GLWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after a skip, so the two handles start as null and are tested there.
        if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no X display";
        // The attributes apply only to windows and contexts created after them, so they come
        // before SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        window_ = SDL_CreateWindow("texture", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_) context_ = SDL_GL_CreateContext(window_);
        if (!context_) GTEST_SKIP() << "no OpenGL 3.2 context: " << SDL_GetError();
    }
    void TearDown() override {
        // Teardown goes in reverse: the context, then its window, then SDL.
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    static std::vector<std::uint8_t> readBack(const ImageTexture& texture) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(texture.width()) * texture.height() * 4);
        glBindTexture(GL_TEXTURE_2D, texture.id());
        // Rows of four-byte pixels are multiples of 4 at any width, so this alignment adds no
        // padding and the buffer size is exact.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
        return bytes;
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

TEST_F(GLWindow, UploadsBGRARowsAndRemakesTheTextureOnANewSize) {
    auto canvas = image::Canvas::make(5, 3);  // 5 wide: the stride is the row, no padding issue
    canvas->clear({0, 0, 1, 1});
    canvas->fillRect({0, 0, 1, 1}, {1, 0, 0, 1}, image::BlendOp::source);
    const image::ImageRef picture = std::move(*canvas).finish();

    ImageTexture texture;
    texture.upload(*picture);
    ASSERT_NE(texture.id(), 0u);
    EXPECT_EQ(texture.width(), 5);
    auto bytes = readBack(texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Red reads as 0, 0, 255, 255 in BGRA order. Only the first pixel was painted red, so its
    // neighbour must still be blue.
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ((std::vector<int>{bytes[4], bytes[5], bytes[6], bytes[7]}), (std::vector<int>{255, 0, 0, 255}));
    const std::size_t last = bytes.size() - 4;
    EXPECT_EQ(bytes[last], 255) << "blue in the last pixel";

    const image::ImageRef bigger = image::Image::filled(7, 2, {0, 1, 0, 1});
    // Both dimensions change on the same ImageTexture, so leftover storage of 5 × 3 would show in
    // the size or the bytes.
    texture.upload(*bigger);
    EXPECT_EQ(texture.width(), 7);
    EXPECT_EQ(texture.height(), 2);
    bytes = readBack(texture);
    EXPECT_EQ(bytes.size(), 7u * 2 * 4);
    EXPECT_EQ(bytes[1], 255) << "green";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace tavrel::ui
