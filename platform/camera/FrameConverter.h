#pragma once
// A captured V4L2 buffer in whatever format the device gives (YUYV, MJPEG, …) to a BGRA picture,
// through libv4lconvert, which also picks the device format it can convert from.
#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/image/Image.h"

struct v4lconvert_data;
struct libv4l_dev_ops;

namespace tavrel::camera {

class FrameConverter {
public:
    // Over an open device, or over `ops` standing in for one (tests). None when libv4lconvert
    // cannot start.
    static std::unique_ptr<FrameConverter> make(int fd, void* opsPrivate = nullptr,
                                                const libv4l_dev_ops* ops = nullptr);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The format to set on the device to get pictures of about width × height; none when no
    // format of the device converts.
    std::optional<v4l2_format> sourceFormatFor(int width, int height);
    // One buffer in `source`'s format to a picture; none when it does not convert (a torn or
    // empty buffer). Reuses its scratch space: one thread at a time.
    image::ImageRef convert(const v4l2_format& source, const std::uint8_t* bytes, std::size_t size);

private:
    explicit FrameConverter(v4lconvert_data* data) : data_(data) {}
    v4lconvert_data* data_;
    std::vector<std::uint8_t> rgb_, bgra_;
};

}  // namespace tavrel::camera
