#pragma once
// Audio session: what the app asks of the system's audio (rate, buffer, input, record
// permission), what it got, and the events that tell it the audio went away.
//   [x] preferences: playback-only category, sample rate, IO buffer duration, preferred input
//   [x] queries: available inputs, current input, granted rate / buffer / input channels, input gain
//   [x] record permission: always granted on Linux; tests can say denied
//   [x] events: interruption, media-services reset, route change, did-become-active
//   [x] device choice for output units: the process's JACK client when a server runs, else
//       PulseAudio or ALSA through RtAudio, else the null device; a test's manual device
//       instead when one is installed
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/SessionTypes.h"
#include "platform/notify/NotificationCenter.h"

namespace tavrel::jack {
class JackClient;
class JackLink;
}  // namespace tavrel::jack

namespace tavrel::audio {

class ManualDevice;
class Stream;
struct StreamRequest;

// Session notifications, posted on the session's notification center with the session as
// their object (did-become-active with none).
inline constexpr const char* kInterruptionNotification = "tavrel.audio.interruption";
inline constexpr const char* kMediaServicesResetNotification = "tavrel.audio.mediaServicesReset";
inline constexpr const char* kRouteChangeNotification = "tavrel.audio.routeChange";
inline constexpr const char* kDidBecomeActiveNotification = "tavrel.app.didBecomeActive";
// User-info keys (int64 values).
inline constexpr const char* kInterruptionTypeKey = "type";
inline constexpr const char* kRouteChangeReasonKey = "reason";
constexpr int64_t kInterruptionEnded = 0;
constexpr int64_t kInterruptionBegan = 1;
constexpr int64_t kRouteChangeOldDeviceUnavailable = 2;

class AudioSession {
public:
    // The process's session.
    static AudioSession& shared();

    // Posts on `center`, which must outlive the session.
    explicit AudioSession(notify::NotificationCenter& center);
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // ---- Record permission (any thread). Linux has no prompt: granted unless a test says not.
    RecordPermission recordPermission() const;
    void setRecordPermissionForTesting(RecordPermission permission);

    // ---- Preferences (main thread). They take effect when the next output unit opens.
    void setPlaybackOnly(bool playbackOnly);
    bool playbackOnly() const;
    void setPreferredSampleRate(double rate);
    void setPreferredIOBufferDuration(double seconds);
    // none: the system's default input.
    void setPreferredInput(std::optional<std::string> uid);
    // Looks for the API that will carry the next stream and takes its rate. Returns false with
    // `error` set when nothing could be probed; the null device is still used then.
    bool setActive(bool active, std::string* error = nullptr);

    // ---- Queries (main thread).
    std::vector<InputPort> availableInputs() const;
    std::optional<InputPort> currentInput() const;      // none: no input in use
    double sampleRate() const;                          // the rate the device runs at
    double ioBufferDuration() const;                    // seconds per granted buffer
    int inputChannelCount() const;                      // channels the input device offers
    double inputGain() const { return 1.0; }            // the input is taken as it comes
    bool isInputGainSettable() const { return false; }  // no hardware input gain here

    // ---- Events, delivered through the notification center on the main queue. Any thread.
    notify::NotificationCenter& center() const { return center_; }
    void postInterruption(int64_t type);
    void postMediaServicesReset();
    void postRouteChange(int64_t reason);
    // The app shell calls this when its window becomes active.
    void postDidBecomeActive();

    // ---- The process's JACK client, shared by the audio stream and the MIDI client.
    jack::JackLink& jack() { return *jack_; }
    // Never on the main thread: opening waits on the server. Opens the process's JACK client
    // when none is live (waiting at most `settleSeconds` for a dead one's close); true when one
    // is live. The streams and queries below only use a client already open.
    // The caller holds the client it gets for as long as it needs it open.
    std::shared_ptr<jack::JackClient> joinServer(double settleSeconds, std::string* error = nullptr);
    // Whether a stream opened now would need joinServer first: no test device is installed and
    // no live JACK client is open. Any thread.
    bool needsServerJoin() const;
    // Whether a test's manual device carries the streams (no server is involved). Any thread.
    bool usesManualDevice() const { return manualDevice() != nullptr; }
    // The next stream that opens is said on standard output even when it is the device said
    // last: the console's last audio line then names the device that plays. Any thread.
    void sayDeviceAgain();

    // ---- Devices.
    // Tests: route every output unit opened from now on to `device` (null: real devices again).
    void useManualDeviceForTesting(std::shared_ptr<ManualDevice> device);
    // Output units: open a stream on the first API that takes it, else the null device (with a
    // manual device installed: on it, or null with `error` set). The queries report what it got.
    std::unique_ptr<Stream> openStream(const StreamRequest& request, std::string* error);

private:
    struct Granted {
        double sampleRate = 48000.0;
        uint32_t bufferFrames = 256;
        int inputChannels = 2;
        std::optional<InputPort> input;
        std::string api;  // of the last stream or probe; empty before either
    };
    void announce(const Stream& stream);

    std::shared_ptr<ManualDevice> manualDevice() const;

    mutable std::mutex mutex_;
    RecordPermission permission_ = RecordPermission::granted;
    bool playbackOnly_ = false;
    double preferredRate_ = 48000.0;
    double preferredDuration_ = 256.0 / 48000.0;
    std::optional<std::string> preferredInput_;
    Granted granted_;
    std::string announced_;  // the device last said on standard output
    std::string jackWhy_;    // why the last join of the JACK server failed
    std::shared_ptr<ManualDevice> manual_;
    // Behind a pointer so the session's users need not see libjack; opening a client is not a
    // change of the session.
    const std::unique_ptr<jack::JackLink> jack_;

    notify::NotificationCenter& center_;
};

}  // namespace tavrel::audio
