#pragma once
// The built-in instrument ('aumu', 'tsyn', 'appl'): a 16-voice polyphonic synth of the v2 kind
// with a few parameters, so a fresh machine has something to play.
#include <array>
#include <atomic>
#include <vector>

#include "platform/units/AudioUnitV2.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/MusicDevice.h"

namespace tavrel::units {

constexpr uint32_t kSubTypeBuiltinSynth = fourCC("tsyn");

class BuiltinSynth final : public AudioUnitV2, public MusicDevice {
public:
    enum Param : uint32_t { kWaveform = 0, kAttack, kRelease, kCutoff, kVolume, kParamCount };
    enum Waveform { kSine = 0, kSaw = 1, kSquare = 2 };
    static constexpr size_t kVoices = 16;

    BuiltinSynth();

    OSStatus setStreamFormat(Scope scope, uint32_t element, const StreamFormat& format) override;
    OSStatus streamFormat(Scope scope, uint32_t element, StreamFormat* format) const override;
    OSStatus setMaximumFramesPerSlice(uint32_t frames) override;
    OSStatus setInputCallback(uint32_t, audio::AURenderCallback, void*) override {
        return kAudioUnitErr_InvalidElement;
    }
    OSStatus initialize() override;
    OSStatus uninitialize() override;
    OSStatus render(uint32_t outputBus, uint32_t frameCount, audio::AudioBufferList* ioData) override;
    OSStatus parameterList(std::vector<uint32_t>* ids) const override;
    OSStatus parameterInfo(uint32_t id, ParameterInfo* info) const override;
    OSStatus getParameter(uint32_t id, Scope scope, uint32_t element, float* value) const override;
    OSStatus setParameter(uint32_t id, Scope scope, uint32_t element, float value) override;

    OSStatus midiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t offsetSampleFrame) override;

    // render thread, or after rendering stopped: voices sounding now (releasing ones included).
    size_t activeVoices() const;

private:
    enum class Stage : uint8_t { off, attack, sustain, release };
    struct Voice {
        Stage stage = Stage::off;
        uint8_t note = 0;
        float gain = 0;   // from velocity
        float level = 0;  // envelope
        double phase = 0;
        float lowpass = 0;
        uint64_t started = 0;  // for stealing the oldest
    };

    void noteOn(uint8_t note, uint8_t velocity);
    void noteOff(uint8_t note);
    float oscillator(Voice& v, double increment, int waveform) const;

    std::array<std::atomic<float>, kParamCount> values_{};
    StreamFormat output_;
    uint32_t maxFrames_ = 1156;
    bool initialized_ = false;
    std::vector<float> outL_, outR_;

    // Render-thread state.
    std::array<Voice, kVoices> voices_{};
    uint64_t noteCounter_ = 0;
    float bend_ = 0;  // semitones, ±2
};

// The component that makes it, for the system's list.
Component builtinSynthComponent();

}  // namespace tavrel::units
