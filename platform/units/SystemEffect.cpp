/*
 * Carries an effect from configuration to rendering: formats, slice size and input callback are
 * set first, initialize allocates the channel buffers and calls the subclass's prepare, and render
 * then pulls input, runs process and writes the result out. Formats and slice size are frozen
 * between initialize and uninitialize because the buffers and the subclass's state are built from
 * them. Parameter values sit in relaxed atomics, so they can change during rendering without a
 * lock.
 */
#include "platform/units/SystemEffect.h"

#include "platform/units/BufferCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tavrel::units {

// A parameter's id is its index in the table, so the table's order must match the ids a subclass
// passes to param.
SystemEffect::SystemEffect(std::vector<ParameterInfo> parameters)
    : parameters_(std::move(parameters)), input_(standardFormat(44100, 2)), output_(standardFormat(44100, 2)) {
    for (size_t i = 0; i < parameters_.size() && i < kMaxParameters; ++i)
        values_[i].store(parameters_[i].defaultValue, std::memory_order_relaxed);
}

OSStatus SystemEffect::setStreamFormat(Scope scope, uint32_t element, const StreamFormat& format) {
    if (scope == Scope::global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
    if (!isBuiltinUnitFormat(format)) return kAudioUnitErr_FormatNotSupported;
    (scope == Scope::input ? input_ : output_) = format;
    return noErr;
}

OSStatus SystemEffect::streamFormat(Scope scope, uint32_t element, StreamFormat* format) const {
    if (scope == Scope::global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    *format = scope == Scope::input ? input_ : output_;
    return noErr;
}

OSStatus SystemEffect::setMaximumFramesPerSlice(uint32_t frames) {
    if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
    if (frames == 0) return kAudioUnitErr_InvalidProperty;
    maxFrames_ = frames;
    return noErr;
}

OSStatus SystemEffect::setInputCallback(uint32_t element, audio::AURenderCallback callback, void* context) {
    if (element != 0) return kAudioUnitErr_InvalidElement;
    inputCallback_ = callback;
    inputContext_ = context;
    return noErr;
}

OSStatus SystemEffect::initialize() {
    if (initialized_) return noErr;
    // Nothing here resamples, so both rates must agree; channel counts may differ, as render
    // handles one or two on either side.
    if (input_.sampleRate != output_.sampleRate) return kAudioUnitErr_FormatNotSupported;
    for (auto* b : {&inL_, &inR_, &outL_, &outR_}) b->assign(maxFrames_, 0.0f);
    // Runs again on an initialize that follows an uninitialize, so a subclass that clears its
    // lines here starts without the old tail.
    prepare(output_.sampleRate, maxFrames_);
    initialized_ = true;
    return noErr;
}

OSStatus SystemEffect::uninitialize() {
    initialized_ = false;
    return noErr;
}

// Real-time: no allocation, locks or I/O.
OSStatus SystemEffect::render(uint32_t outputBus, uint32_t frameCount, audio::AudioBufferList* ioData) {
    if (!initialized_) return kAudioUnitErr_Uninitialized;
    if (outputBus != 0) return kAudioUnitErr_InvalidElement;
    // The channel buffers hold maxFrames_ samples, so a longer slice would run past them.
    if (frameCount > maxFrames_) return kAudioUnitErr_TooManyFramesToProcess;
    if (!ioData || !inputCallback_) return kAudioUnitErr_NoConnection;

    audio::AudioBuffer pulled[2] = {{1, frameCount * 4, inL_.data()}, {1, frameCount * 4, inR_.data()}};
    audio::AudioBufferList input{input_.channelsPerFrame >= 2 ? 2u : 1u, pulled};
    const OSStatus status = inputCallback_(inputContext_, 0, frameCount, &input);
    // process has not run yet, so a failed pull leaves the effect's own state as it was.
    if (status != noErr) return status;
    // The callback may point the buffers at its own memory; read through what it left.
    readChannel(pulled[0], inL_.data(), frameCount);
    // A mono input feeds both sides, so process gets two channels either way.
    if (input.numberBuffers >= 2)
        readChannel(pulled[1], inR_.data(), frameCount);
    else
        std::copy_n(inL_.data(), frameCount, inR_.data());

    process(inL_.data(), inR_.data(), outL_.data(), outR_.data(), frameCount);

    const uint32_t outBuffers = std::min<uint32_t>(ioData->numberBuffers, 2);
    if (outBuffers >= 1) writeChannel(ioData->buffers[0], outL_.data(), frameCount);
    if (outBuffers >= 2) writeChannel(ioData->buffers[1], outR_.data(), frameCount);
    return noErr;
}

OSStatus SystemEffect::parameterList(std::vector<uint32_t>* ids) const {
    ids->clear();
    for (size_t i = 0; i < parameters_.size(); ++i) ids->push_back(uint32_t(i));
    return noErr;
}

OSStatus SystemEffect::parameterInfo(uint32_t id, ParameterInfo* info) const {
    if (id >= parameters_.size()) return kAudioUnitErr_InvalidParameter;
    *info = infoAt(id);
    return noErr;
}

OSStatus SystemEffect::getParameter(uint32_t id, Scope scope, uint32_t element, float* value) const {
    if (scope != Scope::global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (id >= parameters_.size()) return kAudioUnitErr_InvalidParameter;
    *value = values_[id].load(std::memory_order_relaxed);
    return noErr;
}

OSStatus SystemEffect::setParameter(uint32_t id, Scope scope, uint32_t element, float value) {
    if (scope != Scope::global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (id >= parameters_.size()) return kAudioUnitErr_InvalidParameter;
    // std::clamp lets NaN through, and once in a feedback line it would keep circulating.
    if (!std::isfinite(value)) return kAudioUnitErr_InvalidParameter;
    const ParameterInfo info = infoAt(id);
    // Out-of-range values are pulled in, not refused: 150 for a mix of 0 to 100 is stored as 100.
    values_[id].store(std::clamp(value, info.minValue, info.maxValue), std::memory_order_relaxed);
    return noErr;
}

// The state of a built-in effect is its parameter values, one member per id in decimal.
std::optional<FullState> SystemEffect::fullState() const {
    FullState state;
    for (size_t i = 0; i < parameters_.size(); ++i) {
        float v = values_[i].load(std::memory_order_relaxed);
        // The value is the float's raw bytes in the machine's own byte order, not text.
        state[std::to_string(i)] = std::string(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return state;
}

bool SystemEffect::setFullState(const FullState& state) {
    for (const auto& [key, bytes] : state) {
        // Malformed entries are skipped, and parameters without an entry keep their values. The
        // length limit and digit test keep std::stoul from throwing; an empty key needs its own
        // test because all_of accepts it.
        if (bytes.size() != sizeof(float) || key.empty() || key.size() > 2 ||
            !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        float v;
        std::memcpy(&v, bytes.data(), sizeof v);
        // setParameter refuses ids past the table and non-finite values and clamps the rest, so a
        // refused entry does not stop the others.
        setParameter(uint32_t(std::stoul(key)), Scope::global, 0, v);
    }
    return true;
}

}  // namespace tavrel::units
