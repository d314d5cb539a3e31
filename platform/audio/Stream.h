#pragma once
// One open duplex stream on some device, as the output unit drives it. Used inside
// platform/audio only: JACK, RtAudio, the null device and the manual test device implement it.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/SessionTypes.h"

namespace tavrel::audio {

struct StreamRequest {
    double sampleRate = 48000.0;
    uint32_t bufferFrames = 256;
    bool inputEnabled = true;
    std::optional<std::string> preferredInput;  // an InputPort uid
    bool nullDeviceAllowed = true;              // when no real device opens
    std::string streamName = "Tavrel";          // the client name JACK shows (RtAudio's JACK API)
};

// What the device calls once per hardware buffer on its own thread. `in` holds
// `inputChannels` non-interleaved channels (may be 0), `out` two.
class StreamClient {
public:
    virtual ~StreamClient() = default;
    virtual void process(const float* const* in, int inputChannels, float* const* out, uint32_t frames) = 0;
    // The device died under the stream (its server went away). The device's own thread (not the
    // process thread): set a flag and wake someone, no more.
    virtual void streamDied() {}
};

class Stream {
public:
    virtual ~Stream() = default;  // closes the stream; no process() runs after it returns

    // main thread
    virtual bool start(StreamClient* client, std::string* error) = 0;
    virtual void stop() = 0;

    // Monitor thread: false once the stream died under us (server gone, device error).
    virtual bool healthy() const = 0;
    // True when the stream reports its death through StreamClient::streamDied as it happens: the
    // monitor then asks healthy() only as often as it looks at the input.
    virtual bool reportsDeath() const { return false; }
    // Monitor thread: false once the input device in use is no longer offered.
    virtual bool inputPresent() const = 0;

    // What was granted.
    std::string api;         // "jack", "pulse", "alsa", "null", "manual"
    std::string deviceName;  // output device
    double sampleRate = 48000.0;
    uint32_t bufferFrames = 256;
    int inputChannels = 0;
    std::optional<InputPort> input;
};

}  // namespace tavrel::audio
