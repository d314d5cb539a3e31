#include "platform/units/FakeUnits.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/units/BufferCopy.h"
#include "platform/units/MusicDevice.h"

namespace tavrel::units {

namespace {

// The length of each channel's scratch buffer, so it is also the largest render accepted: a longer
// one would run past their ends.
constexpr uint32_t kFakeMaxFrames = 8192;
constexpr float kBeyondShortBuffer = 777.0f;  // what lies past a short buffer's end: never to be read

// The processing both kinds share: reads the input, applies the behaviour, answers in its shape.
class FakeCore {
public:
    // The parameter hides the member of the same name and is empty once moved from, so the body
    // has to say this->probe; plain probe would be null and the unit would never be counted.
    FakeCore(FakeBehaviour b, std::shared_ptr<FakeProbe> probe) : behaviour(b), probe(std::move(probe)) {
        if (this->probe) this->probe->live.fetch_add(1);
        gain.store(b.gain);
    }
    // Pairs with the constructor, so live falls back by one when the unit is really destroyed, not
    // merely dropped by one of its owners.
    ~FakeCore() {
        if (probe) probe->live.fetch_sub(1);
    }

    // Expects frames samples behind each input pointer. The order is: probe, forced failure,
    // checks, processing, then the answer. A render that fails by request is therefore still
    // counted, but leaves the output list untouched.
    OSStatus process(const float* inL, const float* inR, uint32_t frames, audio::AudioBufferList* out) {
        if (probe) {
            // Raised before the sleep and the hold, so a test can wait until a render is inside
            // and then act on it. It drops again only after the hold is released and the render
            // counted.
            probe->insideRender.store(true);
            // The exchange takes the delay and clears it in one step, so a single render sleeps
            // and the next runs at full speed.
            if (const int ms = probe->sleepOnceMs.exchange(0); ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            while (probe->holdRender.load()) std::this_thread::yield();
            probe->renders.fetch_add(1);
            probe->insideRender.store(false);
        }
        if (behaviour.renderStatus != noErr) return behaviour.renderStatus;
        // Checked before the loop, which writes frames samples to l and r.
        if (!out || out->numberBuffers == 0 || frames > kFakeMaxFrames) return kAudioUnitErr_NoConnection;
        // Read once, so one gain covers the whole block and a change made meanwhile is heard from
        // the next block on.
        const float g = gain.load();
        for (uint32_t i = 0; i < frames; ++i) {
            // With nonFinite the left channel alternates, NaN on even frames and infinity on odd
            // ones, while the right is all NaN; the input and the gain then play no part.
            l[i] = behaviour.nonFinite ? (i % 2 ? std::numeric_limits<float>::infinity() : std::nanf("")) : g * inL[i];
            // The offset goes to the right channel alone, which lets a test tell swapped or
            // duplicated channels apart.
            r[i] = behaviour.nonFinite ? std::nanf("") : g * inR[i] + behaviour.rightOffset;
        }
        switch (behaviour.output) {
            // The one shape that uses the memory the caller supplied. The others point the list at
            // this unit's own buffers, so the caller must read the list again after the call, and
            // before the next render overwrites them.
            case FakeOutput::inPlace:
                writeChannel(out->buffers[0], l.data(), frames);
                if (out->numberBuffers > 1) writeChannel(out->buffers[1], r.data(), frames);
                break;
            case FakeOutput::ownBuffers:
                // Sizes are in bytes, four to a float sample: 512 frames make 2048.
                out->buffers[0] = {1, frames * 4, l.data()};
                if (out->numberBuffers > 1) out->buffers[1] = {1, frames * 4, r.data()};
                break;
            case FakeOutput::shortBuffers:
                // With 512 frames and shortFrames 100, samples 100 to 511 become the marker and
                // the buffers claim 400 bytes, so a reader that trusts the frame count instead of
                // the size picks up 777. If shortFrames is not below frames, nothing is marked and
                // the size is the full one.
                for (uint32_t i = behaviour.shortFrames; i < frames; ++i) l[i] = r[i] = kBeyondShortBuffer;
                out->buffers[0] = {1, std::min(frames, behaviour.shortFrames) * 4, l.data()};
                if (out->numberBuffers > 1)
                    out->buffers[1] = {1, std::min(frames, behaviour.shortFrames) * 4, r.data()};
                break;
            case FakeOutput::mono:
                // The list itself shrinks to one buffer. The right channel is computed but not
                // handed over, and a second buffer the caller had is left as it was.
                out->numberBuffers = 1;
                out->buffers[0] = {1, frames * 4, l.data()};
                break;
            case FakeOutput::interleaved:
                for (uint32_t i = 0; i < frames; ++i) {
                    // Left and right alternate: frame 3 lands in samples 6 and 7. That takes eight
                    // bytes a frame and a scratch buffer twice as long.
                    inter[2 * i] = l[i];
                    inter[2 * i + 1] = r[i];
                }
                out->numberBuffers = 1;
                out->buffers[0] = {2, frames * 8, inter.data()};
                break;
        }
        return noErr;
    }

    FakeBehaviour behaviour;
    std::shared_ptr<FakeProbe> probe;
    // Atomic because parameters may be set on one thread while another renders.
    std::atomic<float> gain{1.0f};
    // Input scratch, filled by the effects' render before they call process. It is sized at
    // construction, so rendering allocates nothing here.
    std::vector<float> inL = std::vector<float>(kFakeMaxFrames), inR = std::vector<float>(kFakeMaxFrames);
    std::vector<float> l = std::vector<float>(kFakeMaxFrames), r = std::vector<float>(kFakeMaxFrames);
    std::vector<float> inter = std::vector<float>(2 * kFakeMaxFrames);
};

// The single parameter of both effects, at address or id 0. The range is only what they advertise:
// the setters store a value as it comes, without clamping it to 0..4.
ParameterInfo gainInfo() {
    ParameterInfo p;
    p.address = 0;
    p.name = "Gain";
    p.unit = ParameterUnit::linearGain;
    p.minValue = 0;
    p.maxValue = 4;
    p.defaultValue = 1;
    return p;
}

// The V3 effect. Its behaviour can pin the input channels or the output format; such a unit starts
// with the pinned format and refuses to be moved from it, so a host has to convert around it.
class FakeV3 final : public AudioUnitV3 {
public:
    FakeV3(FakeBehaviour b, std::shared_ptr<FakeProbe> probe) : core_(b, std::move(probe)) {
        // Zero in a kept field means nothing is pinned, and the usual stereo or 44100 applies.
        input_ = standardFormat(44100, b.keptInputChannels ? b.keptInputChannels : 2);
        output_ = standardFormat(b.keptOutputRate ? b.keptOutputRate : 44100, 2);
        if (b.keepInterleavedOutput) output_.formatFlags &= ~kFormatFlagIsNonInterleaved;
    }
    size_t inputBusCount() const override { return 1; }
    size_t outputBusCount() const override { return 1; }
    StreamFormat inputBusFormat(size_t) const override { return input_; }
    StreamFormat outputBusFormat(size_t) const override { return output_; }
    std::optional<UnitError> setInputBusFormat(size_t, const StreamFormat& f) override {
        // Only the channel count is compared, so a unit that keeps one channel still accepts mono
        // at another sample rate.
        if (core_.behaviour.keptInputChannels && f.channelsPerFrame != core_.behaviour.keptInputChannels)
            return UnitError{"fake", kAudioUnitErr_FormatNotSupported, "input channels kept"};
        input_ = f;
        return std::nullopt;
    }
    std::optional<UnitError> setOutputBusFormat(size_t, const StreamFormat& f) override {
        // A pinned output refuses every request, even one for the format it already has.
        if (core_.behaviour.keptOutputRate || core_.behaviour.keepInterleavedOutput)
            return UnitError{"fake", kAudioUnitErr_FormatNotSupported, "output format kept"};
        output_ = f;
        return std::nullopt;
    }
    void setMaximumFramesToRender(uint32_t frames) override { maxFrames_ = frames; }
    uint32_t maximumFramesToRender() const override { return maxFrames_; }
    std::optional<UnitError> allocateRenderResources() override {
        // Fails before the flag is set, so a first attempt that fails leaves the unit unallocated.
        if (core_.behaviour.allocateError) return UnitError{"fake", -1, *core_.behaviour.allocateError};
        allocated_ = true;
        return std::nullopt;
    }
    void deallocateRenderResources() override { allocated_ = false; }
    bool renderResourcesAllocated() const override { return allocated_; }

    // Pulls the input first, then processes it. An error from the pull goes back unchanged and
    // process does not run, so the probe counts no render for it.
    OSStatus render(uint32_t frames, int64_t, audio::AudioBufferList* out, const PullInputBlock* pull) override {
        if (frames > kFakeMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
        if (!pull || !pull->pull) return kAudioUnitErr_NoConnection;
        // Offers the core's input buffers for the host to fill. The list only points at bufs, so
        // both have to live until the samples have been read.
        audio::AudioBuffer bufs[2] = {{1, frames * 4, core_.inL.data()}, {1, frames * 4, core_.inR.data()}};
        audio::AudioBufferList list{2, bufs};
        if (OSStatus s = pull->pull(pull->context, frames, 0, &list); s != noErr) return s;
        // Read through bufs, not straight from inL, because the pull is free to change the list's
        // pointers or sizes.
        readChannel(bufs[0], core_.inL.data(), frames);
        readChannel(bufs[1], core_.inR.data(), frames);
        return core_.process(core_.inL.data(), core_.inR.data(), frames, out);
    }

    // With noParameters the tree is empty, but address 0 still answers in the two methods below.
    std::vector<ParameterInfo> parameterTree() const override {
        if (core_.behaviour.noParameters) return {};
        return {gainInfo()};
    }
    bool parameterValue(uint64_t address, float* value) const override {
        if (address != 0) return false;
        *value = core_.gain.load();
        return true;
    }
    bool setParameterValue(uint64_t address, float value) override {
        if (address != 0) return false;
        core_.gain.store(value);
        return true;
    }
    std::optional<FullState> fullState() const override {
        // to_string writes six decimals, so 0.5 is saved as "0.500000" and anything finer than a
        // millionth is lost on restoring.
        return FullState{{"gain", std::to_string(core_.gain.load())}};
    }
    // A state without "gain" is refused and changes nothing. The text must begin with a number, as
    // stof throws if it finds none.
    bool setFullState(const FullState& s) override {
        auto it = s.find("gain");
        if (it == s.end()) return false;
        core_.gain.store(std::stof(it->second));
        return true;
    }

private:
    FakeCore core_;
    StreamFormat input_, output_;
    uint32_t maxFrames_ = 512;
    bool allocated_ = false;
};

// The V2 effect. v2Failure picks the one setup step that answers with v2FailureStatus while the
// others succeed, so a test can check how a host backs out at each stage.
class FakeV2 final : public AudioUnitV2 {
public:
    FakeV2(FakeBehaviour b, std::shared_ptr<FakeProbe> probe) : core_(b, std::move(probe)) {}
    // Accepted formats are not stored: streamFormat reports 48000 Hz stereo whatever was set.
    OSStatus setStreamFormat(Scope scope, uint32_t, const StreamFormat&) override {
        const auto f = core_.behaviour.v2Failure;
        if ((scope == Scope::input && f == FakeV2Failure::inputFormat) ||
            (scope == Scope::output && f == FakeV2Failure::outputFormat))
            return core_.behaviour.v2FailureStatus;
        return noErr;
    }
    OSStatus streamFormat(Scope, uint32_t, StreamFormat* format) const override {
        *format = standardFormat(48000, 2);
        return noErr;
    }
    OSStatus setMaximumFramesPerSlice(uint32_t) override { return noErr; }
    OSStatus setInputCallback(uint32_t, audio::AURenderCallback cb, void* ctx) override {
        // A refusal comes before the assignment, so no callback is installed and render answers
        // NoConnection.
        if (core_.behaviour.v2Failure == FakeV2Failure::inputCallback) return core_.behaviour.v2FailureStatus;
        callback_ = cb;
        context_ = ctx;
        return noErr;
    }
    OSStatus initialize() override {
        return core_.behaviour.v2Failure == FakeV2Failure::initialize ? core_.behaviour.v2FailureStatus : noErr;
    }
    OSStatus uninitialize() override { return noErr; }
    OSStatus render(uint32_t, uint32_t frames, audio::AudioBufferList* io) override {
        if (frames > kFakeMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
        if (!callback_) return kAudioUnitErr_NoConnection;
        audio::AudioBuffer bufs[2] = {{1, frames * 4, nullptr}, {1, frames * 4, nullptr}};  // the host's memory
        audio::AudioBufferList list{2, bufs};
        if (OSStatus s = callback_(context_, 0, frames, &list); s != noErr) return s;
        // Copied into the core's own buffers at once, as the samples sit in memory the callback
        // chose.
        readChannel(bufs[0], core_.inL.data(), frames);
        readChannel(bufs[1], core_.inR.data(), frames);
        return core_.process(core_.inL.data(), core_.inR.data(), frames, io);
    }
    OSStatus parameterList(std::vector<uint32_t>* ids) const override {
        *ids = {0};
        return noErr;
    }
    OSStatus parameterInfo(uint32_t id, ParameterInfo* info) const override {
        if (id != 0) return kAudioUnitErr_InvalidParameter;
        *info = gainInfo();
        return noErr;
    }
    OSStatus getParameter(uint32_t id, Scope, uint32_t, float* value) const override {
        if (id != 0) return kAudioUnitErr_InvalidParameter;
        *value = core_.gain.load();
        return noErr;
    }
    OSStatus setParameter(uint32_t id, Scope, uint32_t, float value) override {
        if (id != 0) return kAudioUnitErr_InvalidParameter;
        core_.gain.store(value);
        return noErr;
    }

private:
    FakeCore core_;
    audio::AURenderCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// What both kinds of fake instrument share: MIDI recorded and counted into held notes, and a
// constant level written while any note is held.
class FakeVoice {
public:
    explicit FakeVoice(std::shared_ptr<FakeProbe> probe) : probe_(std::move(probe)) {
        if (probe_) probe_->live.fetch_add(1);
    }
    ~FakeVoice() {
        if (probe_) probe_->live.fetch_sub(1);
    }
    // The message is recorded before it is checked, so a test sees even those that change no note.
    // Packed into one number, 0x90, 60, 100 becomes 0x903C64.
    void midi(uint8_t status, uint8_t data1, uint8_t data2) {
        if (probe_) {
            // The test may read the list from its own thread while MIDI arrives here.
            std::lock_guard lock(probe_->midiMutex);
            probe_->midi.push_back(uint32_t(status) << 16 | uint32_t(data1) << 8 | data2);
        }
        // Drops the channel, the low four bits: 0x90 and 0x91 act on the same notes.
        const uint8_t kind = status & 0xF0;
        // held_ has 128 entries, so a larger note number would index past its end.
        if (data1 > 127) return;
        if (kind == 0x90 && data2 > 0) held_[data1] = true;
        // A note-on with velocity 0 is a note-off by MIDI convention. Notes are flags, not counts:
        // one release ends a note that was pressed twice.
        if (kind == 0x80 || (kind == 0x90 && data2 == 0)) held_[data1] = false;
    }
    OSStatus render(uint32_t frames, audio::AudioBufferList* out) {
        if (probe_) probe_->renders.fetch_add(1);
        if (!out || frames > kFakeMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
        bool sounding = false;
        // One held note is enough, and more of them do not raise the level.
        for (bool h : held_) sounding = sounding || h;
        const float level = sounding ? kFakeInstrumentLevel : 0.0f;
        for (uint32_t b = 0; b < out->numberBuffers; ++b) {
            // A buffer without memory gets this voice's own: the first the left one, any later
            // ones the right. A buffer that has memory is filled where it is.
            if (!out->buffers[b].data) out->buffers[b] = {1, frames * 4, b == 0 ? l_.data() : r_.data()};
            float* d = static_cast<float*>(out->buffers[b].data);
            // Stays within the size the buffer states: 1024 bytes hold 256 samples, so a 512-frame
            // render writes only those 256.
            const uint32_t n = std::min<uint32_t>(frames, out->buffers[b].dataByteSize / sizeof(float));
            for (uint32_t i = 0; i < n; ++i) d[i] = level;
        }
        return noErr;
    }

private:
    std::shared_ptr<FakeProbe> probe_;
    bool held_[128] = {};  // render thread
    std::vector<float> l_ = std::vector<float>(kFakeMaxFrames), r_ = std::vector<float>(kFakeMaxFrames);
};

// The V2 instrument: no input and no parameters, just notes in and a level out. It can be told to
// refuse any output format, and then keeps reporting its initial 48000 Hz stereo.
class FakeV2Instrument final : public AudioUnitV2, public MusicDevice {
public:
    FakeV2Instrument(bool refusesOutputFormat, std::shared_ptr<FakeProbe> probe)
        : refuses_(refusesOutputFormat), voice_(std::move(probe)) {}
    OSStatus setStreamFormat(Scope scope, uint32_t, const StreamFormat& format) override {
        // Formats for other scopes are accepted and ignored; the refusal concerns the output
        // alone.
        if (scope != Scope::output) return noErr;
        if (refuses_) return kAudioUnitErr_FormatNotSupported;
        output_ = format;
        return noErr;
    }
    OSStatus streamFormat(Scope, uint32_t, StreamFormat* format) const override {
        *format = output_;
        return noErr;
    }
    OSStatus setMaximumFramesPerSlice(uint32_t) override { return noErr; }
    OSStatus setInputCallback(uint32_t, audio::AURenderCallback, void*) override {
        return kAudioUnitErr_InvalidElement;
    }
    OSStatus initialize() override { return noErr; }
    OSStatus uninitialize() override { return noErr; }
    OSStatus render(uint32_t, uint32_t frames, audio::AudioBufferList* io) override {
        return voice_.render(frames, io);
    }
    OSStatus parameterList(std::vector<uint32_t>* ids) const override {
        ids->clear();
        return noErr;
    }
    OSStatus parameterInfo(uint32_t, ParameterInfo*) const override { return kAudioUnitErr_InvalidParameter; }
    OSStatus getParameter(uint32_t, Scope, uint32_t, float*) const override { return kAudioUnitErr_InvalidParameter; }
    OSStatus setParameter(uint32_t, Scope, uint32_t, float) override { return kAudioUnitErr_InvalidParameter; }
    // The last argument is ignored: a note takes effect at once, so the next block sounds from its
    // first frame.
    OSStatus midiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint32_t) override {
        voice_.midi(status, data1, data2);
        return noErr;
    }

private:
    bool refuses_;
    StreamFormat output_ = standardFormat(48000, 2);
    FakeVoice voice_;
};

// The V3 instrument: the same voice behind the V3 interface, with MIDI coming in through
// MIDIEventScheduler. It has no input bus, so render ignores the pull block, and it offers neither
// parameters nor state.
class FakeV3Instrument final : public AudioUnitV3, public MIDIEventScheduler {
public:
    explicit FakeV3Instrument(std::shared_ptr<FakeProbe> probe) : voice_(std::move(probe)) {}
    size_t inputBusCount() const override { return 0; }
    size_t outputBusCount() const override { return 1; }
    StreamFormat inputBusFormat(size_t) const override { return {}; }
    StreamFormat outputBusFormat(size_t) const override { return output_; }
    std::optional<UnitError> setInputBusFormat(size_t, const StreamFormat&) override {
        return UnitError{"fake", kAudioUnitErr_InvalidElement, "no input bus"};
    }
    std::optional<UnitError> setOutputBusFormat(size_t, const StreamFormat& f) override {
        output_ = f;
        return std::nullopt;
    }
    void setMaximumFramesToRender(uint32_t frames) override { maxFrames_ = frames; }
    uint32_t maximumFramesToRender() const override { return maxFrames_; }
    std::optional<UnitError> allocateRenderResources() override {
        allocated_ = true;
        return std::nullopt;
    }
    void deallocateRenderResources() override { allocated_ = false; }
    bool renderResourcesAllocated() const override { return allocated_; }
    OSStatus render(uint32_t frames, int64_t, audio::AudioBufferList* out, const PullInputBlock*) override {
        return voice_.render(frames, out);
    }
    std::vector<ParameterInfo> parameterTree() const override { return {}; }
    bool parameterValue(uint64_t, float*) const override { return false; }
    bool setParameterValue(uint64_t, float) override { return false; }
    std::optional<FullState> fullState() const override { return std::nullopt; }
    bool setFullState(const FullState&) override { return false; }
    bool scheduleMIDIEvent(int64_t, uint8_t, uint32_t length, const uint8_t* bytes) override {
        // Only three-byte messages are taken; a shorter or longer one is refused and not even
        // recorded. The requested time is ignored.
        if (length != 3) return false;
        voice_.midi(bytes[0], bytes[1], bytes[2]);
        return true;
    }

private:
    FakeVoice voice_;
    StreamFormat output_ = standardFormat(44100, 2);
    uint32_t maxFrames_ = 512;
    bool allocated_ = false;
};

}  // namespace

// Fills in the factory that matches v3 and leaves the other unset. The factories hold copies of
// the behaviour and the probe pointer, so they outlast this call, and all units made from one
// component report to the same probe.
Component fakeComponent(const std::string& name, uint32_t subType, bool v3, FakeBehaviour behaviour,
                        std::shared_ptr<FakeProbe> probe) {
    Component c;
    c.record.description = {kTypeEffect, subType, kManufacturerFake, v3 ? kComponentFlagIsV3AudioUnit : 0, 0};
    c.record.name = name;
    c.record.manufacturerName = "Fake";
    if (v3) {
        c.makeV3 = [behaviour, probe]() -> V3Instantiation {
            // The delay comes before the error, so a test can have an instantiation that fails
            // late. The V2 factory looks at neither.
            if (behaviour.instantiateDelayMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.instantiateDelayMs));
            if (behaviour.instantiateError) return {nullptr, UnitError{"fake", -1, *behaviour.instantiateError}};
            return {std::make_shared<FakeV3>(behaviour, probe), std::nullopt};
        };
    } else {
        // Creation always succeeds here; a V2 unit's failures come later, in its setup steps.
        c.makeV2 = [behaviour, probe](std::unique_ptr<AudioUnitV2>* instance) {
            *instance = std::make_unique<FakeV2>(behaviour, probe);
            return noErr;
        };
    }
    return c;
}

// Three kinds from two classes: V3, plain V2, and V2 that refuses its output format.
Component fakeInstrumentComponent(const std::string& name, uint32_t subType, FakeInstrumentKind kind,
                                  std::shared_ptr<FakeProbe> probe) {
    Component c;
    const bool v3 = kind == FakeInstrumentKind::v3;
    c.record.description = {kTypeMusicDevice, subType, kManufacturerFake, v3 ? kComponentFlagIsV3AudioUnit : 0u, 0};
    c.record.name = name;
    c.record.manufacturerName = "Fake";
    if (v3) {
        // The hold is waited out before the unit is built, so while it lasts the probe's live
        // count has not yet risen.
        c.makeV3 = [probe]() -> V3Instantiation {
            while (probe && probe->holdInstantiate.load()) std::this_thread::yield();
            auto unit = std::make_shared<FakeV3Instrument>(probe);
            // Counted after construction, so a test that sees this number rise knows the unit has
            // already been made.
            if (probe) probe->instantiations.fetch_add(1);
            return {std::move(unit), std::nullopt};
        };
    } else {
        const bool refuses = kind == FakeInstrumentKind::v2RefusesOutputFormat;
        c.makeV2 = [refuses, probe](std::unique_ptr<AudioUnitV2>* instance) {
            *instance = std::make_unique<FakeV2Instrument>(refuses, probe);
            return noErr;
        };
    }
    return c;
}

}  // namespace tavrel::units
