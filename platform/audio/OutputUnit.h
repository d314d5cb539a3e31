#pragma once
// The output unit: a duplex stream on the session's device that calls one render callback per
// slice, handing it the slice's input channels with its output channels.
//   [x] input enable, stream format (stereo float, non-interleaved), maximum frames per slice
//   [x] render callback with an unretained context
//   [x] initialize (opens the device) / start / stop / uninitialize / dispose
//   [x] a monitor that turns a dead stream into a media-services reset (at once when the
//       device says so, else within its health interval) and a vanished input into a route
//       change ("old device unavailable")
//   [x] no render callback runs once stop(), uninitialize() or dispose() has returned
//   [x] every wait for a render callback to leave has a limit: past it the device is left
//       open rather than closed under the callback
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/AudioSession.h"
#include "platform/audio/RenderTypes.h"
#include "platform/audio/Stream.h"

namespace tavrel::audio {

// Statuses the unit returns besides noErr.
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;

class OutputUnit final : private StreamClient {
public:
    // The session whose device the unit opens (the app's, from its platform services).
    explicit OutputUnit(AudioSession& session);
    ~OutputUnit() override;  // disposes
    OutputUnit(const OutputUnit&) = delete;
    OutputUnit& operator=(const OutputUnit&) = delete;

    // ---- Properties (main thread, before initialize).
    void setInputEnabled(bool enabled) { inputEnabled_ = enabled; }
    void setSampleRate(double rate) { sampleRate_ = rate; }
    void setMaximumFramesPerSlice(uint32_t frames) { maxFrames_ = frames; }
    void setBufferFrames(uint32_t frames) { bufferFrames_ = frames; }
    // Off: initialize fails when no real device opens, instead of using the null device.
    void setNullDeviceAllowed(bool allowed) { nullAllowed_ = allowed; }
    void setRenderCallback(DeviceRenderCallback callback, void* context);

    // ---- Life (main thread).
    // Opens the device: JACK, PulseAudio, ALSA, else the null device. On failure prints nothing;
    // the caller reports the status.
    OSStatus initialize();
    OSStatus start();
    OSStatus stop();
    OSStatus uninitialize();
    // Closes everything; once it returns no render callback runs and none will. Safe to call
    // when the stream already died with its server. Idempotent. A callback still inside after
    // kGateWaitSeconds keeps the device open (it is never closed under a callback): shut the
    // gate first with closeGate() and keep the unit until its callback has left.
    void dispose();
    // Main thread: no render callback starts from now on and the monitor reports nothing more;
    // true once no callback is inside, waiting at most `seconds` for one that is (a render stalled in a plug-in).
    bool closeGate(double seconds);
    // Longer than one pass at the largest period (4096 frames at 48000 Hz, 85 ms).
    static constexpr double kGateWaitSeconds = 0.1;

    bool running() const { return running_; }
    // What initialize opened (null before).
    const Stream* stream() const { return stream_.get(); }
    // The last error text the device gave.
    const std::string& lastError() const { return lastError_; }

private:
    void process(const float* const* in, int inputChannels, float* const* out, uint32_t frames) override;
    void streamDied() override;
    void startMonitor();
    void stopMonitor();
    void monitor();

    AudioSession& session_;
    bool inputEnabled_ = true;
    double sampleRate_ = 48000.0;
    uint32_t maxFrames_ = 4096;
    uint32_t bufferFrames_ = 256;
    bool nullAllowed_ = true;
    DeviceRenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::unique_ptr<Stream> stream_;
    bool running_ = false;
    std::string lastError_;

    // The gate that makes dispose() final: the device thread counts itself in before it calls
    // the render callback and checks the gate after; dispose() shuts the gate, then waits
    // until nobody is inside.
    std::atomic<bool> gateOpen_{false};
    std::atomic<int> inside_{0};

    // The monitor thread, between start and stop.
    std::thread monitor_;
    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    bool monitorStop_ = false;  // guarded by monitorMutex_
    bool monitorPoke_ = false;  // guarded by monitorMutex_: the device reported an event
};

}  // namespace tavrel::audio
