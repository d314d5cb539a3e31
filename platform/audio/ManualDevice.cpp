/*
 * Stands in for audio hardware: step() pushes one buffer through the client that start()
 * registered, on the calling thread. A stream goes through open(), which clears an earlier failure
 * and picks the input, then start(), then stop(). One mutex guards the changing state, so faults
 * and input changes may come from a thread other than the stepping one.
 */
#include "platform/audio/ManualDevice.h"

#include <algorithm>

#include "platform/audio/Stream.h"

namespace tavrel::audio {

ManualDevice::ManualDevice(double rate, uint32_t frames, int channels)
    : sampleRate(rate),
      bufferFrames(frames),
      inputChannels(channels),
      inputs_{InputPort{"manual:test", "Test input", "manual"}} {}

void ManualDevice::setInputs(std::vector<InputPort> inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = std::move(inputs);
}

std::vector<InputPort> ManualDevice::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

void ManualDevice::setOpenFailure(std::string error) {
    std::lock_guard lock(mutex_);
    openFailure_ = std::move(error);
}

void ManualDevice::setStartFailure(std::string error) {
    std::lock_guard lock(mutex_);
    startFailure_ = std::move(error);
}

bool ManualDevice::step(uint32_t frames, const float* inL, const float* inR, float* outL, float* outR) {
    std::lock_guard lock(mutex_);
    // failStream() leaves client_ set, so both conditions are needed to tell a running stream.
    if (!client_ || failed_) return false;
    // Scratch for the pointers the test left null: silence in, discarded out.
    if (scratch_.size() < 4 * static_cast<size_t>(frames)) scratch_.resize(4 * static_cast<size_t>(frames));
    // The scratch holds four runs of `frames`: at 256, silence starts at 0 and 256, discarded
    // output at 512 and 768. The silent half is cleared on each step because a larger step can
    // reach over samples an earlier one discarded.
    std::fill(scratch_.begin(), scratch_.begin() + 2 * frames, 0.0f);
    float* s = scratch_.data();
    const float* ins[2] = {inL ? inL : s, inR ? inR : s + frames};
    float* outs[2] = {outL ? outL : s + 2 * frames, outR ? outR : s + 3 * frames};
    // Runs with mutex_ held, so the client must not call back into this device: the mutex is not
    // recursive.
    client_->process(ins, openedInput_ ? inputChannels : 0, outs, frames);
    return true;
}

void ManualDevice::failStream() {
    std::lock_guard lock(mutex_);
    failed_ = true;
}

void ManualDevice::removeInput(const std::string& uid) {
    std::lock_guard lock(mutex_);
    // openedInput_ stays as it was, so step() still passes input channels while inputPresent()
    // turns false.
    std::erase_if(inputs_, [&](const InputPort& p) { return p.uid == uid; });
}

int ManualDevice::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int ManualDevice::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

bool ManualDevice::running() const {
    std::lock_guard lock(mutex_);
    return client_ != nullptr && !failed_;
}

std::optional<std::string> ManualDevice::openedInput() const {
    std::lock_guard lock(mutex_);
    return openedInput_;
}

bool ManualDevice::open(bool inputEnabled, const std::optional<std::string>& preferred, std::string* error,
                        std::optional<InputPort>* chosen) {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so refused opens count too.
    ++opens_;
    if (!openFailure_.empty()) {
        *error = openFailure_;
        return false;
    }
    failed_ = false;
    chosen->reset();
    if (inputEnabled && !inputs_.empty()) {
        // With inputs a and b, preferring b picks b; preferring an absent c, or nothing, picks a.
        auto it = std::find_if(inputs_.begin(), inputs_.end(),
                               [&](const InputPort& p) { return preferred && p.uid == *preferred; });
        *chosen = it != inputs_.end() ? *it : inputs_.front();
    }
    openedInput_ = *chosen ? std::optional<std::string>((*chosen)->uid) : std::nullopt;
    return true;
}

bool ManualDevice::start(StreamClient* client, std::string* error) {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (!startFailure_.empty()) {
        *error = startFailure_;
        return false;
    }
    client_ = client;
    return true;
}

void ManualDevice::stop() {
    std::lock_guard lock(mutex_);  // waits for a step in progress
    client_ = nullptr;
}

void ManualDevice::close() { stop(); }

bool ManualDevice::healthy() const {
    std::lock_guard lock(mutex_);
    return !failed_;
}

bool ManualDevice::inputPresent(const std::string& uid) const {
    std::lock_guard lock(mutex_);
    return std::any_of(inputs_.begin(), inputs_.end(), [&](const InputPort& p) { return p.uid == uid; });
}

}  // namespace tavrel::audio
