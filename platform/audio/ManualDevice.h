#pragma once
// A device a test steps buffer by buffer: install it on the session, and every output unit
// opened afterwards runs on it. Nothing runs unless the test calls step().
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSession.h"

namespace tavrel::audio {

class StreamClient;

class ManualDevice {
public:
    explicit ManualDevice(double sampleRate = 48000.0, uint32_t bufferFrames = 256, int inputChannels = 2);

    // ---- What the device offers; set before a unit opens it (main thread).
    void setInputs(std::vector<InputPort> inputs);
    std::vector<InputPort> inputs() const;
    // A non-empty text makes the next opens (or starts) fail with it.
    void setOpenFailure(std::string error);
    void setStartFailure(std::string error);
    const double sampleRate;
    const uint32_t bufferFrames;
    const int inputChannels;

    // ---- Test thread: one hardware buffer through the running stream. Input pointers may be
    // null (silence), output pointers too (discarded). False when no stream is running.
    bool step(uint32_t frames, const float* inL = nullptr, const float* inR = nullptr, float* outL = nullptr,
              float* outR = nullptr);

    // ---- Faults, noticed by the unit's monitor like a real device's.
    void failStream();                         // the server went away
    void removeInput(const std::string& uid);  // the input device was unplugged

    // ---- What happened.
    int opens() const;
    int starts() const;
    bool running() const;
    std::optional<std::string> openedInput() const;  // uid the last open chose

    // Used by the manual stream.
    bool open(bool inputEnabled, const std::optional<std::string>& preferred, std::string* error,
              std::optional<InputPort>* chosen);
    bool start(StreamClient* client, std::string* error);
    void stop();
    void close();
    bool healthy() const;
    bool inputPresent(const std::string& uid) const;

private:
    mutable std::mutex mutex_;
    std::vector<InputPort> inputs_;
    std::string openFailure_, startFailure_;
    StreamClient* client_ = nullptr;  // the running stream's
    bool failed_ = false;
    int opens_ = 0, starts_ = 0;
    std::optional<std::string> openedInput_;
    std::vector<float> scratch_;
};

}  // namespace tavrel::audio
