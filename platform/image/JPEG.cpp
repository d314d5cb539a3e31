#include "platform/image/JPEG.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tavrel::image {
namespace {

// libjpeg's default error handler exits the process; ours jumps back to the caller.
// The output buffer lives here, in memory the jump cannot leave stale.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1); }
void stayQuiet(j_common_ptr, int) {}

}  // namespace

std::optional<std::string> encodeJPEG(const Image& image, double quality) {
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.emit_message = stayQuiet;
    // Nothing with a destructor lives between here and the jump.
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        std::free(error.buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &error.buffer, &error.size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRA;  // cairo's byte order on little-endian machines
    jpeg_set_defaults(&info);
    const double clamped = quality < 0 ? 0 : quality > 1 ? 1 : quality;
    jpeg_set_quality(&info, int(clamped * 100 + 0.5), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.data() + size_t(info.next_scanline) * size_t(image.stride()));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::optional<std::string> bytes(std::in_place, reinterpret_cast<const char*>(error.buffer), error.size);
    std::free(error.buffer);
    return bytes;
}

}  // namespace tavrel::image
