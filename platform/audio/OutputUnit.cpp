#include "platform/audio/OutputUnit.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tavrel::audio {

namespace {

constexpr auto kHealthInterval = std::chrono::milliseconds(100);
constexpr int kInputCheckEvery = 10;  // health checks per input-presence check (1 s)

}  // namespace

OutputUnit::OutputUnit(AudioSession& session) : session_(session) {}

OutputUnit::~OutputUnit() { dispose(); }

void OutputUnit::setRenderCallback(DeviceRenderCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
}

OSStatus OutputUnit::initialize() {
    if (stream_) return noErr;
    StreamRequest request;
    request.sampleRate = sampleRate_;
    request.bufferFrames = bufferFrames_;
    request.inputEnabled = inputEnabled_;
    request.nullDeviceAllowed = nullAllowed_;
    stream_ = session_.openStream(request, &lastError_);
    return stream_ ? noErr : kAudioUnitErr_FailedInitialization;
}

OSStatus OutputUnit::start() {
    if (!stream_) return kAudioUnitErr_Uninitialized;
    if (running_) return noErr;
    gateOpen_.store(true);
    if (!stream_->start(this, &lastError_)) {
        closeGate(kGateWaitSeconds);
        return kAudioUnitErr_NoConnection;
    }
    running_ = true;
    startMonitor();
    return noErr;
}

OSStatus OutputUnit::stop() {
    if (!stream_ || !running_) return noErr;
    stopMonitor();
    if (!closeGate(kGateWaitSeconds)) return kAudioUnitErr_CannotDoInCurrentContext;  // still inside
    stream_->stop();
    running_ = false;
    return noErr;
}

OSStatus OutputUnit::uninitialize() {
    if (stop() != noErr) return kAudioUnitErr_CannotDoInCurrentContext;
    stream_.reset();
    return noErr;
}

void OutputUnit::dispose() {
    // The monitor first, so it cannot report on a stream being torn down; then the gate, so
    // no render callback runs from here on even if the device thread lingers; then the device.
    stopMonitor();
    if (!closeGate(kGateWaitSeconds)) {
        // A callback stalled inside: closing the device under it would free what it runs on.
        // The device stays open, its gate shut, for the life of the process.
        (void)stream_.release();
        running_ = false;
        return;
    }
    if (stream_) {
        if (running_) stream_->stop();
        stream_.reset();
    }
    running_ = false;
}

bool OutputUnit::closeGate(double seconds) {
    stopMonitor();           // nothing is reported of a unit being closed
    gateOpen_.store(false);  // sequentially consistent, paired with process()
    if (inside_.load() == 0) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (inside_.load() != 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The device's thread. No allocation, locks or logging.
void OutputUnit::process(const float* const* in, int inputChannels, float* const* out, uint32_t frames) {
    inside_.fetch_add(1);
    if (!gateOpen_.load() || !callback_) {
        std::fill_n(out[0], frames, 0.0f);
        std::fill_n(out[1], frames, 0.0f);
        inside_.fetch_sub(1);
        return;
    }
    // The first two input channels, as the device gave them; none with input disabled.
    const int channels = inputEnabled_ && in ? std::min(inputChannels, 2) : 0;
    const uint32_t slice = std::max<uint32_t>(maxFrames_, 1);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(slice, frames - done);
        const float* const sliceIn[2] = {channels > 0 && in[0] ? in[0] + done : nullptr,
                                         channels > 1 && in[1] ? in[1] + done : nullptr};
        float* const sliceOut[2] = {out[0] + done, out[1] + done};
        callback_(context_, sliceIn, channels, sliceOut, n);
        done += n;
    }
    inside_.fetch_sub(1);
}

// The device's thread: the monitor looks now rather than at its next tick.
void OutputUnit::streamDied() {
    {
        std::lock_guard lock(monitorMutex_);
        monitorPoke_ = true;
    }
    monitorWake_.notify_all();
}

void OutputUnit::startMonitor() {
    stopMonitor();
    {
        std::lock_guard lock(monitorMutex_);
        monitorStop_ = false;
        monitorPoke_ = false;
    }
    monitor_ = std::thread([this] { monitor(); });
}

void OutputUnit::stopMonitor() {
    {
        std::lock_guard lock(monitorMutex_);
        monitorStop_ = true;
    }
    monitorWake_.notify_all();
    if (monitor_.joinable()) monitor_.join();
}

// Each problem is reported once; the owner answers by disposing of the unit. A stream that
// reports its death wakes the monitor as it dies, so it is looked at only once a second, with
// its input: ten wake-ups a second would be CPU spent on nothing.
void OutputUnit::monitor() {
    const bool polled = !stream_->reportsDeath();
    const auto interval = polled ? kHealthInterval : kHealthInterval * kInputCheckEvery;
    bool inputReported = false;
    for (int tick = 1;; ++tick) {
        {
            std::unique_lock lock(monitorMutex_);
            monitorWake_.wait_for(lock, interval, [this] { return monitorStop_ || monitorPoke_; });
            if (monitorStop_) return;
            monitorPoke_ = false;
        }
        if (!stream_->healthy()) {
            session_.postMediaServicesReset();
            return;
        }
        if (!inputReported && (!polled || tick % kInputCheckEvery == 0) && !stream_->inputPresent()) {
            inputReported = true;
            session_.postRouteChange(kRouteChangeOldDeviceUnavailable);
        }
    }
}

}  // namespace tavrel::audio
