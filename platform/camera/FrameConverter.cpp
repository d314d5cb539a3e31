/*
 * Turns captured V4L2 buffers into BGRA pictures in two steps: libv4lconvert decodes to packed
 * RGB24, then a loop reorders the bytes and adds opaque alpha. sourceFormatFor() asks the same
 * library handle which device format can yield RGB24, and convert() has to be told the format the
 * buffer really has. Both scratch buffers live in the object and are resized for each conversion.
 */
#include "platform/camera/FrameConverter.h"

#include <libv4lconvert.h>

#include <limits>

namespace tavrel::camera {

std::unique_ptr<FrameConverter> FrameConverter::make(int fd, void* opsPrivate, const libv4l_dev_ops* ops) {
    v4lconvert_data* data = ops ? v4lconvert_create_with_dev_ops(fd, opsPrivate, ops) : v4lconvert_create(fd);
    if (!data) return nullptr;
    return std::unique_ptr<FrameConverter>(new FrameConverter(data));
}

FrameConverter::~FrameConverter() { v4lconvert_destroy(data_); }

std::optional<v4l2_format> FrameConverter::sourceFormatFor(int width, int height) {
    v4l2_format wanted{};
    wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    wanted.fmt.pix.width = static_cast<std::uint32_t>(width);
    wanted.fmt.pix.height = static_cast<std::uint32_t>(height);
    wanted.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    wanted.fmt.pix.field = V4L2_FIELD_ANY;
    v4l2_format source{};
    // The library may alter the request, so success alone is not enough: the target must still be
    // RGB24. The size in the result may differ from the one asked for.
    if (v4lconvert_try_format(data_, &wanted, &source) != 0 || wanted.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24)
        return std::nullopt;
    return source;
}

image::ImageRef FrameConverter::convert(const v4l2_format& source, const std::uint8_t* bytes, std::size_t size) {
    const int width = static_cast<int>(source.fmt.pix.width), height = static_cast<int>(source.fmt.pix.height);
    if (width <= 0 || height <= 0 || size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
    v4l2_format target = source;
    target.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    // Rows are packed without padding: 640 by 360 gives 1920 bytes a row and 691200 in total.
    target.fmt.pix.bytesperline = static_cast<std::uint32_t>(width) * 3;
    target.fmt.pix.sizeimage = target.fmt.pix.bytesperline * static_cast<std::uint32_t>(height);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    rgb_.resize(pixels * 3);
    bgra_.resize(pixels * 4);
    // libv4lconvert takes the source as non-const; it does not write to it.
    const int written = v4lconvert_convert(data_, &source, &target, const_cast<std::uint8_t*>(bytes),
                                           static_cast<int>(size), rgb_.data(), static_cast<int>(rgb_.size()));
    // A negative result is an error and a short one an incomplete picture; both are dropped.
    if (written < static_cast<int>(rgb_.size())) return nullptr;
    const std::uint8_t* in = rgb_.data();
    std::uint8_t* out = bgra_.data();
    for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 4) {
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
    }
    return image::Image::fromBGRA(width, height, width * 4, bgra_.data());
}

}  // namespace tavrel::camera
