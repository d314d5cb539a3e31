#pragma once
// Streams over RtAudio's PulseAudio and ALSA APIs, and the null device.
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Stream.h"

namespace tavrel::audio {

// The APIs tried, in order.
const std::vector<std::string>& rtAudioApiOrder();

// Opens a duplex stream on `api` ("pulse", "alsa", or "jack" for a client of its own); null with `error` set when the
// API has no device or refuses the request.
std::unique_ptr<Stream> openRtAudioStream(const std::string& api, const StreamRequest& request, std::string* error);

// Inputs `api` offers now (its devices with input channels).
std::vector<InputPort> rtAudioInputs(const std::string& api);

// What a stream on `api` would get: the rate (`wanted` when the output device takes it) and the
// input channels of the input it would use. None when `api` has no output device.
struct RtAudioProbe {
    double sampleRate = 0;
    int inputChannels = 0;
};
std::optional<RtAudioProbe> probeRtAudio(const std::string& api, double wanted,
                                         const std::optional<std::string>& preferredInput);

// A device that is always there: a thread paced in real time that renders with silent input.
std::unique_ptr<Stream> openNullStream(const StreamRequest& request);

}  // namespace tavrel::audio
