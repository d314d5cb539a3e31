/*
 * Checks picture conversion, camera listing and opening, and the test-pattern camera without any
 * camera hardware. The converter talks to a fake device that answers ioctls, and the test hands it
 * the raw bytes itself. For listing, a temporary directory plays the part of /dev, and a probe
 * function looks up each node's capabilities in a table by file name. Opening goes beyond that
 * table to the node itself, which here is a plain file, so the tests of opening expect failures.
 */
#include <gtest/gtest.h>
#include <libv4l-plugin.h>
#include <linux/videodev2.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/camera/FrameConverter.h"
#include "platform/camera/TestPatternCamera.h"
#include "platform/camera/V4L2Camera.h"
#include "tests/platform/camera/FakeYUYVDevice.h"

namespace tavrel::camera {
namespace {

namespace fs = std::filesystem;

// A device of 4 × 2 pixels, small enough to write a whole picture out by hand: 16 bytes at two
// bytes a pixel.
const libv4l_dev_ops& kFixtureOps = testing::FakeYUYVDevice<4, 2>::ops;

TEST(FrameConverter, PicksTheDeviceFormatAndConvertsYUYVToKnownPixels) {
    auto converter = FrameConverter::make(-1, nullptr, &kFixtureOps);
    ASSERT_TRUE(converter);
    // The wanted size is only a wish. The fake offers nothing but 4 × 2, so that is what must come
    // back.
    const auto source = converter->sourceFormatFor(1280, 720);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->fmt.pix.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    ASSERT_EQ(source->fmt.pix.width, 4u);

    // Each four bytes are two pixels: Y0 U Y1 V. Row 0: grey 200 twice, then a red; row 1 black.
    const std::uint8_t yuyv[16] = {200, 128, 200, 128, 100, 128, 100, 228, 16, 128, 16, 128, 16, 128, 16, 128};
    const auto picture = converter->convert(*source, yuyv, sizeof yuyv);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), 4);
    ASSERT_EQ(picture->height(), 2);
    // U and V at 128 mean no colour, so the pixel is grey at its Y value. Y passes through
    // unscaled: the black row stays 16 and is not stretched to 0.
    EXPECT_EQ(picture->pixel(0, 0), (image::Pixel{200, 200, 200, 255}));
    EXPECT_EQ(picture->pixel(1, 0), (image::Pixel{200, 200, 200, 255}));
    // V is 228, 100 above neutral. With the usual factors of about 1.4 and 0.7, a Y of 100 gives
    // red near 240 and green near 30; the bounds leave room for the exact coefficients.
    const auto red = picture->pixel(2, 0);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);
    EXPECT_EQ(red.a, 255);
    EXPECT_EQ(picture->pixel(3, 1), (image::Pixel{16, 16, 16, 255}));

    // A torn buffer converts to nothing rather than to a picture of stale scratch.
    EXPECT_FALSE(converter->convert(*source, yuyv, 3));
}

// A /dev of regular files whose capabilities the test gives.
struct DeviceRoot {
    struct Dir {
        fs::path root;
        Dir() {
            // mkdtemp changes the name in place, hence a string whose buffer can be written.
            std::string name = (fs::temp_directory_path() / "tavrel-camera-XXXXXX").string();
            root = ::mkdtemp(name.data());
        }
        ~Dir() { fs::remove_all(root); }
        const fs::path& path() const { return root; }
    } dir;
    std::map<std::string, V4L2Capability> caps;  // by node file name

    // Both halves are needed: the file lets the directory scan find the node, and the table entry
    // answers the probe.
    void node(const std::string& name, V4L2Capability cap) {
        std::ofstream(dir.path() / name) << "";
        caps[name] = std::move(cap);
    }
    // The probe holds a pointer to this object, so the DeviceRoot must outlive the camera. A node
    // without a table entry probes as nullopt.
    V4L2Camera camera() {
        return V4L2Camera(dir.path(), [this](const fs::path& path) -> std::optional<V4L2Capability> {
            auto it = caps.find(path.filename().string());
            if (it == caps.end()) return std::nullopt;
            return it->second;
        });
    }
};

constexpr std::uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

TEST(V4L2Camera, ListsCaptureNodesByStableNameAndUpperCaseCard) {
    DeviceRoot root;
    root.node("video0",
              {"Integrated Camera: Integrated C", "usb-0000:00:14.0-6", kCapture | V4L2_CAP_DEVICE_CAPS, kCapture});
    // The same camera's metadata node: no capture in its device caps.
    root.node("video1", {"Integrated Camera: Integrated C", "usb-0000:00:14.0-6", kCapture | V4L2_CAP_DEVICE_CAPS,
                         V4L2_CAP_META_CAPTURE});
    // Without V4L2_CAP_DEVICE_CAPS the device caps field carries no meaning, so the general
    // capabilities decide and the node counts. It must also be listed after video2: nodes go by
    // number, while text order would put video10 first.
    root.node("video10", {"Dummy video device (0x0000)", "platform:v4l2loopback-000", kCapture, 0});
    root.node("video2", {"HD Webcam C270", "usb-0000:00:14.0-1", kCapture | V4L2_CAP_DEVICE_CAPS, kCapture});
    // Its capabilities would do, so only the name can keep it out of the list.
    root.node("videoX", {"not a node name", "x", kCapture, 0});
    fs::create_directories(root.dir.path() / "v4l" / "by-id");
    // The target is relative to by-id, so ../../video2 leads back to the node in the root. That
    // camera takes its id from the link's name; the others have no link and keep their bus name.
    fs::create_symlink("../../video2", root.dir.path() / "v4l" / "by-id" / "usb-046d_0825_ABC-video-index0");

    const std::vector<CameraDevice> expected = {
        {"usb-0000:00:14.0-6", "INTEGRATED CAMERA: INTEGRATED C"},
        {"usb-046d_0825_ABC-video-index0", "HD WEBCAM C270"},
        {"platform:v4l2loopback-000", "DUMMY VIDEO DEVICE (0X0000)"},
    };
    EXPECT_EQ(root.camera().devices(), expected);
}

TEST(V4L2Camera, ANodeThatIsNotADeviceIsUnusableAndAnUnknownIdToo) {
    DeviceRoot root;
    root.node("video0", {"Fake", "usb-1", kCapture, 0});  // a regular file: QUERYCAP gives ENOTTY
    auto camera = root.camera();
    int frames = 0;
    // The id is known, since listing goes by the table, so the failure has to come from opening
    // the node.
    const auto opened = camera.open("usb-1", [&](const image::ImageRef&) { ++frames; });
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure, OpenFailure::unusable);
    EXPECT_NE(opened.detail.find("VIDIOC_QUERYCAP"), std::string::npos) << opened.detail;
    EXPECT_EQ(camera.open("usb-2", {}).failure, OpenFailure::unusable);
    EXPECT_EQ(frames, 0);
}

TEST(V4L2Camera, OnlyMissingPermissionReadsAsDenied) {
    const struct {
        int error;
        OpenFailure failure;
    } cases[] = {{EACCES, OpenFailure::denied},
                 {EPERM, OpenFailure::denied},
                 {EBUSY, OpenFailure::unusable},
                 {ENOENT, OpenFailure::unusable},
                 {ENODEV, OpenFailure::unusable}};
    for (const auto& c : cases) EXPECT_EQ(failureForErrno(c.error), c.failure) << std::strerror(c.error);
}

TEST(TestPatternCamera, OneLensWhoseBarsMoveFromFrameToFrame) {
    TestPatternCamera camera;
    ASSERT_EQ(camera.devices(), (std::vector<CameraDevice>{{"testpattern", "TEST PATTERN"}}));
    // Ten frames move the bars by 40 pixels, four for each frame.
    const auto first = TestPatternCamera::frame(0), later = TestPatternCamera::frame(10);
    ASSERT_TRUE(first && later);
    EXPECT_EQ(first->width(), TestPatternCamera::kWidth);
    EXPECT_EQ(first->pixel(0, 0), (image::Pixel{255, 255, 255, 255}));                          // white bar first
    EXPECT_EQ(first->pixel(TestPatternCamera::kWidth - 1, 100), (image::Pixel{0, 0, 0, 255}));  // black last
    EXPECT_NE(first->pixel(78, 0), later->pixel(78, 0));  // 40 pixels on, the bar edge has moved past
    EXPECT_EQ(camera.open("other", {}).failure, OpenFailure::unusable);
}

}  // namespace
}  // namespace tavrel::camera
