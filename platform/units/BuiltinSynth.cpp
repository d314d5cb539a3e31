/*
 * Plays notes on a fixed set of voices and renders them as one mono signal copied to two channels.
 * The main thread sets the format and slice size, then initialize allocates the buffers and locks
 * both settings until uninitialize. midiEvent changes voice stages and the pitch bend, and render
 * carries each sounding voice through oscillator, low-pass filter and envelope into the mix.
 * Parameters cross between threads as relaxed atomics that render reads once per call, so a change
 * takes effect at the next block.
 */
#include "platform/units/BuiltinSynth.h"

#include <algorithm>
#include <cmath>

#include "platform/units/BufferCopy.h"

namespace tavrel::units {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Indexed by parameter id, so each row must stand at the position equal to its own id.
const ParameterInfo kParameters[BuiltinSynth::kParamCount] = {
    {BuiltinSynth::kWaveform, "Waveform", ParameterUnit::indexed, kParameterFlag_IsReadable | kParameterFlag_IsWritable,
     0, 2, 1},
    {BuiltinSynth::kAttack, "Attack", ParameterUnit::seconds, kParameterFlag_IsReadable | kParameterFlag_IsWritable,
     0.001f, 2, 0.005f},
    {BuiltinSynth::kRelease, "Release", ParameterUnit::seconds, kParameterFlag_IsReadable | kParameterFlag_IsWritable,
     0.005f, 4, 0.3f},
    {BuiltinSynth::kCutoff, "Cutoff", ParameterUnit::hertz, kParameterFlag_IsReadable | kParameterFlag_IsWritable, 100,
     16000, 5000},
    {BuiltinSynth::kVolume, "Volume", ParameterUnit::linearGain, kParameterFlag_IsReadable | kParameterFlag_IsWritable,
     0, 1, 0.5f},
};

}  // namespace

BuiltinSynth::BuiltinSynth() : output_(standardFormat(44100, 2)) {
    for (uint32_t i = 0; i < kParamCount; ++i) values_[i].store(kParameters[i].defaultValue, std::memory_order_relaxed);
}

OSStatus BuiltinSynth::setStreamFormat(Scope scope, uint32_t element, const StreamFormat& format) {
    if (scope != Scope::output) return kAudioUnitErr_InvalidScope;  // an instrument has no input bus
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
    if (!isBuiltinUnitFormat(format)) return kAudioUnitErr_FormatNotSupported;
    output_ = format;
    return noErr;
}

OSStatus BuiltinSynth::streamFormat(Scope scope, uint32_t element, StreamFormat* format) const {
    if (scope != Scope::output) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    *format = output_;
    return noErr;
}

OSStatus BuiltinSynth::setMaximumFramesPerSlice(uint32_t frames) {
    // The output buffers are sized from this value in initialize, so it may not change while they
    // are in use.
    if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
    if (frames == 0) return kAudioUnitErr_InvalidProperty;
    maxFrames_ = frames;
    return noErr;
}

OSStatus BuiltinSynth::initialize() {
    if (initialized_) return noErr;
    outL_.assign(maxFrames_, 0.0f);
    outR_.assign(maxFrames_, 0.0f);
    // Notes still sounding from an earlier initialised spell are dropped.
    voices_ = {};
    initialized_ = true;
    return noErr;
}

OSStatus BuiltinSynth::uninitialize() {
    initialized_ = false;
    return noErr;
}

OSStatus BuiltinSynth::parameterList(std::vector<uint32_t>* ids) const {
    ids->clear();
    for (uint32_t i = 0; i < kParamCount; ++i) ids->push_back(i);
    return noErr;
}

OSStatus BuiltinSynth::parameterInfo(uint32_t id, ParameterInfo* info) const {
    if (id >= kParamCount) return kAudioUnitErr_InvalidParameter;
    *info = kParameters[id];
    return noErr;
}

OSStatus BuiltinSynth::getParameter(uint32_t id, Scope scope, uint32_t element, float* value) const {
    if (scope != Scope::global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (id >= kParamCount) return kAudioUnitErr_InvalidParameter;
    *value = values_[id].load(std::memory_order_relaxed);
    return noErr;
}

OSStatus BuiltinSynth::setParameter(uint32_t id, Scope scope, uint32_t element, float value) {
    if (scope != Scope::global) return kAudioUnitErr_InvalidScope;
    if (element != 0) return kAudioUnitErr_InvalidElement;
    // NaN has to be refused here because std::clamp would pass it through. Finite values are
    // clamped without an error, so a cutoff of 20000 is stored as 16000; the lower bounds also
    // keep render from dividing by a zero attack or release.
    if (id >= kParamCount || !std::isfinite(value)) return kAudioUnitErr_InvalidParameter;
    values_[id].store(std::clamp(value, kParameters[id].minValue, kParameters[id].maxValue), std::memory_order_relaxed);
    return noErr;
}

// [SECTION] Render thread: no allocation, locks or I/O below this line.

size_t BuiltinSynth::activeVoices() const {
    return size_t(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.stage != Stage::off; }));
}

void BuiltinSynth::noteOn(uint8_t note, uint8_t velocity) {
    // Retrigger the same note, else a free voice, else steal the oldest.
    Voice* target = nullptr;
    // Matches a voice in its release too, so a repeated note takes over its own tail instead of
    // using a second voice.
    for (Voice& v : voices_)
        if (v.stage != Stage::off && v.note == note) target = &v;
    if (!target) {
        for (Voice& v : voices_)
            if (v.stage == Stage::off) {
                target = &v;
                break;
            }
    }
    if (!target) {
        target = &*std::min_element(voices_.begin(), voices_.end(),
                                    [](const Voice& a, const Voice& b) { return a.started < b.started; });
    }
    // A retriggered or stolen voice keeps its phase, filter state and level, so the new attack
    // climbs from where the sound is; resetting them would jump the waveform and click.
    if (target->stage == Stage::off) {
        target->phase = 0;
        target->lowpass = 0;
        target->level = 0;
    }
    target->note = note;
    target->gain = float(velocity) / 127.0f;
    target->stage = Stage::attack;
    target->started = ++noteCounter_;
}

void BuiltinSynth::noteOff(uint8_t note) {
    for (Voice& v : voices_)
        if (v.stage != Stage::off && v.note == note) v.stage = Stage::release;
}

OSStatus BuiltinSynth::midiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t) {
    if (data1 > 127 || data2 > 127) return kAudioUnitErr_InvalidParameter;
    // The low four bits hold the MIDI channel and are dropped, so the synth answers on all
    // channels.
    switch (status & 0xF0) {
        case 0x90:
            // A note-on with velocity 0 is a note-off by MIDI convention.
            if (data2 > 0)
                noteOn(data1, data2);
            else
                noteOff(data1);
            break;
        case 0x80: noteOff(data1); break;
        case 0xB0:
            if (data1 == 120) voices_ = {};  // all sound off: silent at once
            if (data1 == 123)
                for (Voice& v : voices_)
                    if (v.stage != Stage::off) v.stage = Stage::release;
            break;
        // Fourteen bits centred on 8192 become semitones: 8192 gives 0, 0 gives -2 and 16383 gives
        // just under +2.
        case 0xE0: bend_ = (float((data2 << 7) | data1) - 8192.0f) / 8192.0f * 2.0f; break;
        default: break;
    }
    return noErr;
}

float BuiltinSynth::oscillator(Voice& v, double increment, int waveform) const {
    const double p = v.phase;
    v.phase += increment;
    // One subtraction is enough while the increment stays below 1; note 127 bent fully up is about
    // 14080 Hz, or 0.32 of a cycle per sample at 44100 Hz.
    if (v.phase >= 1.0) v.phase -= 1.0;
    switch (waveform) {
        case kSine: return float(std::sin(kTwoPi * p));
        case kSquare: return p < 0.5 ? 0.6f : -0.6f;
        default: return float(2.0 * p - 1.0) * 0.6f;
    }
}

OSStatus BuiltinSynth::render(uint32_t outputBus, uint32_t frameCount, audio::AudioBufferList* ioData) {
    if (!initialized_) return kAudioUnitErr_Uninitialized;
    if (outputBus != 0) return kAudioUnitErr_InvalidElement;
    if (frameCount > maxFrames_) return kAudioUnitErr_TooManyFramesToProcess;
    if (!ioData) return kAudioUnitErr_NoConnection;

    const double rate = output_.sampleRate;
    // The stored value may be fractional, so it is rounded to the nearest waveform: 1.4 plays as
    // 1.
    const int waveform = int(std::lround(values_[kWaveform].load(std::memory_order_relaxed)));
    const float attackStep = float(1.0 / (values_[kAttack].load(std::memory_order_relaxed) * rate));
    // The level falls by a factor of e to the fifth, to about 0.7 %, over one release time. From
    // full level the cut-off at 1e-4 comes after about 1.84 release times, or 0.55 s at the
    // default 0.3 s.
    const float releaseCoef = float(std::exp(-1.0 / (values_[kRelease].load(std::memory_order_relaxed) * rate / 5.0)));
    const float cutoff = values_[kCutoff].load(std::memory_order_relaxed);
    // One-pole coefficient. The cap keeps the cutoff below half the sample rate and takes effect
    // only at rates under about 35.6 kHz, since the parameter stops at 16000.
    const float lowpassCoef = float(1.0 - std::exp(-kTwoPi * std::min<double>(cutoff, rate * 0.45) / rate));
    // Leaves headroom for chords, as voices are summed without a limiter: one full-level sine at
    // volume 1 peaks at 0.25 before filtering.
    const float volume = values_[kVolume].load(std::memory_order_relaxed) * 0.25f;
    const double bendRatio = std::exp2(double(bend_) / 12.0);

    std::fill_n(outL_.data(), frameCount, 0.0f);
    for (Voice& v : voices_) {
        if (v.stage == Stage::off) continue;
        const double increment = 440.0 * std::exp2((int(v.note) - 69) / 12.0) * bendRatio / rate;
        for (uint32_t i = 0; i < frameCount; ++i) {
            if (v.stage == Stage::attack) {
                v.level += attackStep;
                if (v.level >= 1.0f) {
                    v.level = 1.0f;
                    v.stage = Stage::sustain;
                }
            } else if (v.stage == Stage::release) {
                v.level *= releaseCoef;
                // An exponential decay never reaches zero by itself, so this threshold is what
                // frees the voice for noteOn.
                if (v.level < 1e-4f) {
                    v.stage = Stage::off;
                    v.level = 0;
                    break;
                }
            }
            v.lowpass += (oscillator(v, increment, waveform) - v.lowpass) * lowpassCoef;
            outL_[i] += v.lowpass * v.level * v.gain * volume;
        }
    }
    std::copy_n(outL_.data(), frameCount, outR_.data());

    // A single buffer gets the left copy, and buffers past the second are left untouched. A null
    // data pointer is aimed at outL_ or outR_ itself, so what the caller reads there lasts only
    // until the next render.
    const uint32_t buffers = std::min<uint32_t>(ioData->numberBuffers, 2);
    if (buffers >= 1) writeChannel(ioData->buffers[0], outL_.data(), frameCount);
    if (buffers >= 2) writeChannel(ioData->buffers[1], outR_.data(), frameCount);
    return noErr;
}

Component builtinSynthComponent() {
    Component c;
    c.record.description = {kTypeMusicDevice, kSubTypeBuiltinSynth, kManufacturerSystem, 0, 0};
    c.record.name = "Synth";
    c.record.manufacturerName = "Tavrel";
    c.makeV2 = [](std::unique_ptr<AudioUnitV2>* instance) {
        *instance = std::make_unique<BuiltinSynth>();
        return noErr;
    };
    return c;
}

}  // namespace tavrel::units
