#pragma once
// One LV2 plug-in hosted as a v3 unit: a stereo bus on each side (a mono plug-in runs
// dual-mono), control input ports as parameters (address = port index), full state through
// LV2 State.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>

#include "platform/dispatch/Reclaimer.h"
#include "platform/units/AudioUnitV3.h"
#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Worker.h"
#include "platform/units/MusicDevice.h"

namespace tavrel::units {

class Lv2Unit final : public AudioUnitV3, public MIDIEventScheduler {
public:
    // Any thread (the component worker): checks the plug-in's required features and reads its
    // ports. The plug-in itself is instantiated by allocateRenderResources, on the thread that
    // calls it (the main thread: plug-ins that bring a UI toolkit expect it there), once the
    // sample rate and block lengths are known; its state and parameter values need that.
    static V3Instantiation instantiate(Lv2World& world, const Lv2PluginEntry& entry);
    ~Lv2Unit() override;

    const std::string& uri() const { return uri_; }
    Lv2World& world() const { return world_; }

    // The plug-in's ports, for its editor. Fixed once the unit exists; any thread.
    enum class PortKind { audioIn, audioOut, controlIn, controlOut, cvIn, cvOut, atomIn, atomOut, other };
    uint32_t portCount() const { return uint32_t(ports_.size()); }
    PortKind portKind(uint32_t index) const { return index < ports_.size() ? ports_[index].kind : PortKind::other; }
    const std::string& portSymbol(uint32_t index) const;
    std::optional<uint32_t> portIndex(const char* symbol) const;
    // A control port's range; for an input it is what setParameterValue clamps to.
    float portMinimum(uint32_t index) const { return index < ports_.size() ? ports_[index].info.minValue : 0.0f; }
    float portMaximum(uint32_t index) const { return index < ports_.size() ? ports_[index].info.maxValue : 0.0f; }
    // any thread: a control input's staged value, or what a control output held after the last
    // run() (the left instance's when running dual-mono). False for any other port.
    bool controlValue(uint32_t index, float* value) const;

    size_t inputBusCount() const override { return audioIns_.empty() ? 0 : 1; }
    size_t outputBusCount() const override { return 1; }
    StreamFormat inputBusFormat(size_t) const override { return inputFormat_; }
    StreamFormat outputBusFormat(size_t) const override { return outputFormat_; }
    std::optional<UnitError> setInputBusFormat(size_t bus, const StreamFormat& format) override;
    std::optional<UnitError> setOutputBusFormat(size_t bus, const StreamFormat& format) override;
    void setMaximumFramesToRender(uint32_t frames) override;
    uint32_t maximumFramesToRender() const override { return maxFrames_; }
    void setNominalFramesToRender(uint32_t frames) override;
    std::optional<UnitError> allocateRenderResources() override;
    void deallocateRenderResources() override;
    bool renderResourcesAllocated() const override { return allocated_.load(std::memory_order_acquire); }
    // any thread: an instance trapped inside run() (an integer division by zero); render fails
    // from then on, until allocateRenderResources makes the instances again.
    bool trapped() const { return trapped_.load(std::memory_order_acquire); }

    OSStatus render(uint32_t frameCount, int64_t outputBus, audio::AudioBufferList* outputData,
                    const PullInputBlock* pullInput) override;

    std::vector<ParameterInfo> parameterTree() const override;
    bool parameterValue(uint64_t address, float* value) const override;
    bool setParameterValue(uint64_t address, float value) override;

    std::optional<FullState> fullState() const override;
    bool setFullState(const FullState& state) override;

    // render thread: MIDI for the plug-in's first atom input, as midi:MidiEvent atoms at the
    // start of the next run (Lv2UnitMIDI.cpp).
    bool scheduleMIDIEvent(int64_t eventSampleTime, uint8_t cable, uint32_t length, const uint8_t* bytes) override;

private:
    struct PendingMIDI {
        uint32_t length = 0;
        uint8_t bytes[3] = {};
    };
    static constexpr size_t kMaxPendingMIDI = 256;
    void appendMIDI(LV2_Atom_Sequence* sequence, uint32_t capacity) const;  // render thread

    struct Port {
        PortKind kind = PortKind::other;
        std::string symbol;
        ParameterInfo info;  // control inputs
        uint32_t atomCapacity = 0;
        bool shown = true;  // false: pprop:notOnGUI, a port for the plug-in's own view, not a control
    };
    // One plug-in instance and the buffers its ports are connected to.
    struct Instance {
        LilvInstance* lilv = nullptr;
        bool activated = false;            // activate ran at least once
        std::atomic<bool> trapped{false};  // set by the render thread: run() trapped (RunGuard.h)
        std::unique_ptr<Lv2Worker> worker;
        std::vector<float> controls;                        // one value per port
        std::vector<std::vector<float>> samples;            // audio and CV ports
        std::vector<std::vector<LV2_Atom_Sequence>> atoms;  // atom ports, 8-byte aligned
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> featureList;
    };

    Lv2Unit(Lv2World& world, const Lv2PluginEntry& entry);
    void readPorts(const LilvPlugin* plugin);                                 // lilv mutex held
    std::optional<UnitError> makeInstances(double rate, uint32_t maxFrames);  // lilv mutex held
    void freeInstances();
    void connect(Instance& instance);
    void prepareAtoms(Instance& instance);
    // The steps of makeInstances.
    void setInstanceOptions(double rate, uint32_t maxFrames);
    std::unique_ptr<Instance> newInstance(const LilvPlugin* plugin, double rate);  // lilv null: it failed
    void allocatePortBuffers(Instance& instance, uint32_t maxFrames);
    // The steps of render; render thread.
    OSStatus pullInputInto(float* left, float* right, uint32_t frameCount, const PullInputBlock* pullInput);
    bool runInstances(uint32_t frameCount);

    Lv2World& world_;
    std::string uri_;
    std::string name_;
    std::vector<Port> ports_;
    std::vector<uint32_t> audioIns_, audioOuts_;
    // Per port: a control input's value (written by any thread), a control output's value after
    // the last run (written by the render thread).
    std::unique_ptr<std::atomic<float>[]> staged_;
    std::vector<std::unique_ptr<Instance>> instances_;  // two when a mono plug-in runs dual-mono
    double instanceRate_ = 0;
    uint32_t instanceMaxFrames_ = 0;
    StreamFormat inputFormat_;
    StreamFormat outputFormat_;
    uint32_t maxFrames_ = 4096;
    uint32_t nominalFrames_ = 0;  // the device's period; 0 = not known
    std::atomic<bool> allocated_{false};
    // A state restore may not overlap run(): render() marks its passes here and stays out while
    // `restoring_` is set (by setFullState, main thread).
    dispatch::Reclaimer passes_;
    std::atomic<bool> restoring_{false};
    std::atomic<bool> trapped_{false};  // set by the render thread, cleared when instances are made
    std::vector<float> silence_;

    // Host feature data, fixed while the instances live.
    int32_t optMaxBlock_ = 0, optMinBlock_ = 0, optNominalBlock_ = 0;
    float optSampleRate_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Log_Log log_{};
    LV2_URID logTrace_ = 0;                      // set at construction; the log's handle points here
    LV2_URID atomSequence_ = 0, atomChunk_ = 0;  // mapped once: run() never maps
    LV2_URID midiEvent_ = 0;
    int64_t midiPort_ = -1;                                   // the first atom input; -1 when the plug-in has none
    std::array<PendingMIDI, kMaxPendingMIDI> pendingMIDI_{};  // render thread only
    uint32_t pendingMIDICount_ = 0;
};

}  // namespace tavrel::units
