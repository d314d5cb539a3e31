/*
 * Lists the V4L2 nodes that capture video and turns one of them into a running stream of converted
 * pictures. devices() and open() both scan through nodes(), so an id is looked up afresh when a
 * camera is opened. Opening settles a format, maps and queues the buffers and switches streaming
 * on, while PendingOpen holds the descriptor and mappings until V4L2Stream takes them. From then
 * on the stream's own thread polls, dequeues, converts, calls the sink and requeues, until the
 * destructor stops and joins it.
 */
#include "platform/camera/V4L2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <regex>
#include <thread>
#include <utility>

#include "platform/camera/FrameConverter.h"

namespace tavrel::camera {
namespace {

namespace fs = std::filesystem;

// The driver may grant another number; open() goes by the count it gets back.
constexpr unsigned kBufferCount = 4;

// ioctl, tried again when a signal interrupts it.
int control(int fd, unsigned long request, void* arg) {
    int result;
    do result = ::ioctl(fd, request, arg);
    while (result == -1 && errno == EINTR);
    return result;
}

// The driver's text fields are fixed arrays. strnlen stops at the first NUL or at size, so a field
// filled to its last byte is not read past its end.
std::string fixedText(const std::uint8_t* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

std::string upper(std::string text) {
    // toupper is defined only for unsigned char values and EOF, so a char with its high bit set
    // needs the inner cast.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// With V4L2_CAP_DEVICE_CAPS set, capabilities covers the whole device and deviceCaps this one
// node. A camera can have further nodes that carry no pictures, so the node's own bits decide when
// they are given.
bool capturesVideo(const V4L2Capability& cap) {
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.deviceCaps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// Owns the descriptor, mappings and converter once built. The sink runs on the capture thread and
// must not destroy the stream from there, because the destructor joins that thread.
class V4L2Stream final : public CameraStream {
public:
    struct Mapping {
        void* start = MAP_FAILED;
        std::size_t length = 0;
    };

    V4L2Stream(int fd, std::unique_ptr<FrameConverter> converter, v4l2_format source, std::vector<Mapping> buffers,
               FrameSink sink)
        : fd_(fd),
          converter_(std::move(converter)),
          source_(source),
          buffers_(std::move(buffers)),
          sink_(std::move(sink)),
          thread_([this] { run(); }) {}

    ~V4L2Stream() override {
        // Relaxed order is enough: the flag carries no other data, and the join does the
        // synchronising.
        stopping_.store(true, std::memory_order_relaxed);
        thread_.join();  // the poll below wakes at least every 100 ms
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Stopped after the thread has ended and before unmapping, so neither the loop nor the
        // driver still uses the buffers when their memory goes.
        control(fd_, VIDIOC_STREAMOFF, &type);
        for (const auto& b : buffers_) ::munmap(b.start, b.length);
        // The converter was made from this descriptor, so it goes while the descriptor is still
        // open.
        converter_.reset();
        ::close(fd_);
    }

private:
    void run() {
        while (!stopping_.load(std::memory_order_relaxed)) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            // 0 is a timeout and -1 a failed poll, such as one cut short by a signal. Both go back
            // to the loop condition, where a stop is noticed.
            if (ready <= 0 || !(p.revents & POLLIN)) {
                if (ready > 0 && (p.revents & (POLLERR | POLLHUP))) return;  // unplugged: no more frames
                continue;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (control(fd_, VIDIOC_DQBUF, &buffer) == -1) {
                // The descriptor is non-blocking, so EAGAIN just means that no filled buffer is
                // waiting. Another error ends the thread: the stream object lives on but delivers
                // no more pictures.
                if (errno == EAGAIN) continue;
                return;
            }
            // A frame the driver flags as damaged is dropped here, but its buffer is still
            // requeued below.
            if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
                const auto& mapping = buffers_[buffer.index];
                // Only the filled part is converted, and never beyond the mapping: bytesused 5000
                // in a mapping of 4096 gives 4096.
                const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.length);
                if (auto picture = converter_->convert(source_, static_cast<const std::uint8_t*>(mapping.start), used))
                    sink_(picture);
            }
            // Reached for skipped and unconvertible frames too, since a buffer not given back is
            // lost to the driver and capture would run dry. It follows the conversion because the
            // driver may overwrite the buffer from here on.
            control(fd_, VIDIOC_QBUF, &buffer);
        }
    }

    int fd_;
    std::unique_ptr<FrameConverter> converter_;
    v4l2_format source_;
    std::vector<Mapping> buffers_;
    FrameSink sink_;
    std::atomic<bool> stopping_{false};
    // Members are built in declaration order and run() uses all the others, so a member declared
    // below this one would not exist yet when the thread starts.
    std::thread thread_;  // started last
};

// Closes the device and unmaps what was mapped, unless handed on.
struct PendingOpen {
    // -1 means nothing to close. open() hands over by swapping in -1 and an empty list, which
    // leaves the destructor nothing to do.
    int fd = -1;
    std::vector<V4L2Stream::Mapping> buffers;
    ~PendingOpen() {
        for (const auto& b : buffers)
            if (b.start != MAP_FAILED) ::munmap(b.start, b.length);
        if (fd >= 0) ::close(fd);
    }
};

CameraOpen unusable(std::string detail) { return {nullptr, OpenFailure::unusable, std::move(detail)}; }

}  // namespace

std::optional<V4L2Capability> queryCapability(const fs::path& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability cap{};
    const bool ok = control(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return V4L2Capability{fixedText(cap.card, sizeof cap.card), fixedText(cap.bus_info, sizeof cap.bus_info),
                          cap.capabilities, cap.device_caps};
}

OpenFailure failureForErrno(int error) {
    return error == EACCES || error == EPERM ? OpenFailure::denied : OpenFailure::unusable;
}

V4L2Camera::V4L2Camera(fs::path root, CapabilityQuery query) : root_(std::move(root)), query_(std::move(query)) {}

std::vector<V4L2Camera::Node> V4L2Camera::nodes() {
    // regex_match needs the whole name to fit: video10 is taken, video0-old is not.
    static const std::regex videoNode("video([0-9]+)");
    std::vector<std::pair<long, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        std::smatch match;
        const std::string name = it->path().filename().string();
        if (std::regex_match(name, match, videoNode)) found.emplace_back(std::stol(match[1]), it->path());
    }
    // By number, so video2 comes before video10.
    std::sort(found.begin(), found.end());

    // The by-id links, by the node they point at.
    std::vector<std::pair<fs::path, std::string>> links;
    for (fs::directory_iterator it(root_ / "v4l" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const fs::path target = fs::canonical(it->path(), linkError);
        if (!linkError) links.emplace_back(target, it->path().filename().string());
    }
    // Ordered by target, then name, so a node with several links gets the same one at each scan.
    std::sort(links.begin(), links.end());

    std::vector<Node> result;
    for (const auto& [number, path] : found) {
        const auto cap = query_(path);
        if (!cap || !capturesVideo(*cap)) continue;
        std::error_code canonicalError;
        // Both sides are resolved to canonical paths, otherwise a link would not compare equal to
        // its node.
        const fs::path canonical = fs::canonical(path, canonicalError);
        std::string id = cap->busInfo;
        for (const auto& [target, name] : links)
            if (!canonicalError && target == canonical) {
                id = name;
                break;
            }
        if (id.empty()) id = cap->card;
        result.push_back({path, {id, upper(cap->card)}});
    }
    return result;
}

std::vector<CameraDevice> V4L2Camera::devices() {
    std::vector<CameraDevice> result;
    for (auto& node : nodes()) result.push_back(std::move(node.device));
    return result;
}

CameraOpen V4L2Camera::open(const std::string& id, FrameSink sink) {
    std::optional<fs::path> path;
    for (const auto& node : nodes())
        if (node.device.id == id) {
            path = node.path;
            break;
        }
    if (!path) return unusable("no capture device " + id);

    PendingOpen pending;
    pending.fd = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pending.fd < 0) {
        // Kept at once, since building the message could change errno.
        const int error = errno;
        return {nullptr, failureForErrno(error), path->string() + ": " + std::strerror(error)};
    }
    v4l2_capability cap{};
    if (control(pending.fd, VIDIOC_QUERYCAP, &cap) == -1)
        return unusable(path->string() + ": VIDIOC_QUERYCAP: " + std::strerror(errno));
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return unusable(path->string() + ": no streaming video capture");

    auto converter = FrameConverter::make(pending.fd);
    if (!converter) return unusable(path->string() + ": libv4lconvert did not start");
    auto source = converter->sourceFormatFor(kWidth, kHeight);
    // The driver may adjust the format and writes its choice into *source, which is what the
    // stream converts from.
    if (!source || control(pending.fd, VIDIOC_S_FMT, &*source) == -1)
        return unusable(path->string() + ": no format converts to RGB");

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // With a single buffer the driver would have none to fill while a frame is being converted.
    if (control(pending.fd, VIDIOC_REQBUFS, &request) == -1 || request.count < 2)
        return unusable(path->string() + ": too few capture buffers");
    for (unsigned i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (control(pending.fd, VIDIOC_QUERYBUF, &buffer) == -1) return unusable(path->string() + ": VIDIOC_QUERYBUF");
        V4L2Stream::Mapping mapping{
            ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, pending.fd, buffer.m.offset),
            buffer.length};
        if (mapping.start == MAP_FAILED) return unusable(path->string() + ": mmap failed");
        // Recorded before the buffer is queued, so that a failure on the next line unmaps it too.
        pending.buffers.push_back(mapping);
        if (control(pending.fd, VIDIOC_QBUF, &buffer) == -1) return unusable(path->string() + ": VIDIOC_QBUF");
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (control(pending.fd, VIDIOC_STREAMON, &type) == -1)
        return unusable(path->string() + ": VIDIOC_STREAMON: " + std::strerror(errno));

    // The capture thread starts inside this constructor, so the sink may be called before open()
    // returns.
    auto stream = std::make_unique<V4L2Stream>(std::exchange(pending.fd, -1), std::move(converter), *source,
                                               std::exchange(pending.buffers, {}), std::move(sink));
    return {std::move(stream), OpenFailure::none, {}};
}

}  // namespace tavrel::camera
