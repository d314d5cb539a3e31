/*
 * Generates a moving colour-bar picture and feeds it to a sink from a thread that each open stream
 * owns. open() creates the stream, whose thread draws a frame, hands it over and sleeps until the
 * next deadline; destroying the stream wakes and joins it. Because of that join, the sink must not
 * destroy its own stream.
 */
#include "platform/camera/TestPatternCamera.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::camera {
namespace {

// White, yellow, cyan, green, magenta, red, blue, black, as B, G, R.
constexpr std::uint8_t kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

class PatternStream final : public CameraStream {
public:
    explicit PatternStream(FrameSink sink) : sink_(std::move(sink)), thread_([this] { run(); }) {}

    ~PatternStream() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        std::unique_lock lock(mutex_);
        for (std::uint64_t index = 0; !stopping_; ++index) {
            // The sink runs without the lock, so a slow one does not keep the destructor from
            // setting stopping_.
            lock.unlock();
            if (auto picture = TestPatternCamera::frame(index)) sink_(picture);
            lock.lock();
            next += std::chrono::microseconds(33333);
            // Waiting on the condition lets destruction cut the pause short.
            wake_.wait_until(lock, next, [this] { return stopping_; });
        }
    }

    FrameSink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;     // started last
};

}  // namespace

std::vector<CameraDevice> TestPatternCamera::devices() { return {{kID, "TEST PATTERN"}}; }

CameraOpen TestPatternCamera::open(const std::string& id, FrameSink sink) {
    if (id != kID) return {nullptr, OpenFailure::unusable, "no test pattern named " + id};
    return {std::make_unique<PatternStream>(std::move(sink)), OpenFailure::none, {}};
}

image::ImageRef TestPatternCamera::frame(std::uint64_t index) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const int shift = static_cast<int>((index * 4) % kWidth);
    for (int x = 0; x < kWidth; ++x) {
        // Bars are 80 pixels wide. In frame 1 the shift is 4, so x = 76 gives 80 * 8 / 640 = 1 and
        // yellow starts there instead of at 80; after 160 frames the pattern repeats.
        const auto& bar = kBars[((x + shift) % kWidth) * 8 / kWidth];
        std::uint8_t* p = &pixels[x * 4];
        p[0] = bar[0], p[1] = bar[1], p[2] = bar[2], p[3] = 255;
    }
    // The bars do not vary with y, so row 0 is computed once and copied down.
    for (int y = 1; y < kHeight; ++y) std::copy_n(pixels.begin(), kWidth * 4, pixels.begin() + y * kWidth * 4);
    return image::Image::fromBGRA(kWidth, kHeight, kWidth * 4, pixels.data());
}

}  // namespace tavrel::camera
