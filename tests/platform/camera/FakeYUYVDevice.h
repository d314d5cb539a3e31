/*
 * Acts as a video capture device for libv4l by answering its ioctls from the two template
 * arguments, with no descriptor and no state. Each known request fills the caller's struct and
 * returns 0; anything else leaves the switch and fails with EINVAL, as a driver would. Whichever
 * way a format is asked for, the answer is the same single one, so negotiation can end nowhere
 * else.
 */
#pragma once
// A capture device that exists only as answers to ioctls, for FrameConverter: one YUYV format at
// one size, W × H, named "Fixture". Hand FakeYUYVDevice<W, H>::ops to FrameConverter::make.
#include <libv4l-plugin.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace tavrel::testing {

template <unsigned W, unsigned H>
struct FakeYUYVDevice {
    // The request code alone decides what `arg` is cast to, so the caller must pass the struct
    // that belongs to that request.
    static int ioctl(void*, int, unsigned long request, void* arg) {
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                *cap = {};
                std::strcpy(reinterpret_cast<char*>(cap->card), "Fixture");
                // V4L2_CAP_DEVICE_CAPS announces that device_caps is filled in; without it a
                // reader has to ignore that field.
                cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* desc = static_cast<v4l2_fmtdesc*>(arg);
                // Index 0 is the only entry. EINVAL for index 1 is how V4L2 tells an enumerating
                // caller that the list has ended.
                if (desc->index != 0 || desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
                desc->pixelformat = V4L2_PIX_FMT_YUYV;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* size = static_cast<v4l2_frmsizeenum*>(arg);
                if (size->index != 0 || size->pixel_format != V4L2_PIX_FMT_YUYV) break;
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete = {W, H};
                return 0;
            }
            case VIDIOC_TRY_FMT:
            case VIDIOC_S_FMT:
            case VIDIOC_G_FMT: {
                auto* format = static_cast<v4l2_format*>(arg);
                if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
                // The requested size is discarded: asking a 4 × 2 device for 1280 × 720 yields 4 ×
                // 2.
                format->fmt.pix = {};
                format->fmt.pix.width = W, format->fmt.pix.height = H;
                format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
                format->fmt.pix.field = V4L2_FIELD_NONE;
                // YUYV takes two bytes a pixel, so 4 × 2 gives 8 bytes a line and 16 for the
                // picture.
                format->fmt.pix.bytesperline = W * 2, format->fmt.pix.sizeimage = W * H * 2;
                return 0;
            }
            default: break;
        }
        errno = EINVAL;
        return -1;
    }

    // The init function returns null because there is no state to keep, and ioctl() ignores that
    // pointer. The entries after ioctl, read and write among them, stay null.
    static constexpr libv4l_dev_ops ops = {[](int) -> void* { return nullptr; },
                                           [](void*) {},
                                           ioctl,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};
};

}  // namespace tavrel::testing
