// The looper as an LV2 plug-in: the unit that outside hosts load.
//   [x] four toggled switch ports (index = parameter address), acting on their edges
//   [x] a command port for the view: each new command word acts once (record, play either way,
//       stop, clear, monitor), the first word after activate only sets the baseline
//   [x] stereo audio in and out, blocks of any length (longer ones run in pieces)
//   [x] MIDI note-ons 24-27 from an optional atom sequence (needs urid:map; runs without)
//   [x] control outputs for the switches' true state and the loop position
//   [x] activate allocates the render resources; deactivate keeps the tape and its loop
//   [x] failures reported through the host's log:log when offered (with urid:map), else the console
//   [x] an X11 UI in its own binary (LooperUI.cpp), talking to this one through ports only
//   [ ] state save/restore (not offered)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include "TavrelLV2/LooperPorts.h"
#include "TavrelLV2/TavrelKernel.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

constexpr uint32_t kSwitchCount = 4;

// The host features the plug-in uses, both optional: read once at instantiate.
struct HostFeatures {
    const LV2_URID_Map* map = nullptr;
    const LV2_Log_Log* log = nullptr;

    explicit HostFeatures(const LV2_Feature* const* features) {
        lv2_features_query(features, LV2_URID__map, &map, false, LV2_LOG__log, &log, false, nullptr);
    }
};

// Where the plug-in's failures go: the host's log as errors when it offers one (the URID map
// names the entry type), else a console line.
class PluginLog {
public:
    explicit PluginLog(const HostFeatures& host) {
        if (host.log && host.map) {
            host_ = host.log;
            error_ = host.map->map(host.map->handle, LV2_LOG__Error);
        }
    }

    // Main thread only (instantiate, activate): never from run(). Throws nothing, even out of memory.
    void error(const char* message) const noexcept {
        if (host_) {
            host_->printf(host_->handle, error_, "tavrel-looper: %s\n", message);
            return;
        }
        try {
            log::line("Looper", message);
        } catch (...) {}
    }

private:
    const LV2_Log_Log* host_ = nullptr;
    LV2_URID error_ = 0;
};

class TavrelAudioUnit {
public:
    // The largest block the kernel renders in one go; longer host blocks run in pieces.
    static constexpr uint32_t maximumFramesToRender = 4096;

    TavrelAudioUnit(double sampleRate, const HostFeatures& host) : pluginLog(host), kernel(sampleRate) {
        if (host.map) midiEventURID = host.map->map(host.map->handle, LV2_MIDI__MidiEvent);
    }

    void connectPort(uint32_t port, void* data) {
        if (port < kSwitchCount) {
            switches[port] = static_cast<const float*>(data);
            return;
        }
        switch (port) {
            case portInL: inL = static_cast<const float*>(data); break;
            case portInR: inR = static_cast<const float*>(data); break;
            case portOutL: outL = static_cast<float*>(data); break;
            case portOutR: outR = static_cast<float*>(data); break;
            case portMIDI: midiIn = static_cast<const LV2_Atom_Sequence*>(data); break;
            case portRecording:
            case portPlaying:
            case portReversed:
            case portMonitoring: states[port - portRecording] = static_cast<float*>(data); break;
            case portPosition: position = static_cast<float*>(data); break;
            case portUICommand: uiCommand = static_cast<const float*>(data); break;
            default: break;
        }
    }

    void activate() {
        commandSeen = false;  // a host restoring an old word must not replay it
        if (!kernel.allocateRenderResources(maximumFramesToRender))
            pluginLog.error("out of memory for the render buffers; the output stays silent");
    }
    void deactivate() { kernel.deallocateRenderResources(); }

    // Real-time: no allocation, locks, I/O or string comparisons below this line.
    void run(uint32_t frames) {
        applySwitchEdges();
        applyMIDI();
        applyUICommand();
        renderInPieces(frames);
        publishState();
    }

private:
    // A switch acts when its port's value changes between runs, so a MIDI note that flipped
    // a switch is not undone by a port that still holds its old value.
    void applySwitchEdges() {
        for (uint32_t address = 0; address < kSwitchCount; ++address) {
            if (!switches[address]) continue;
            const float value = *switches[address];
            if (!std::isfinite(value) || value == lastSwitch[address]) continue;
            lastSwitch[address] = value;
            kernel.setParameter(address, value);
        }
    }

    void applyMIDI() {
        if (!midiIn || midiEventURID == 0) return;
        LV2_ATOM_SEQUENCE_FOREACH(midiIn, ev) {
            if (ev->body.type != midiEventURID) continue;
            kernel.handleMIDI(static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size);
        }
    }

    void applyUICommand() {
        if (!uiCommand) return;
        const float word = *uiCommand;
        if (std::isnan(word)) return;
        const bool first = !commandSeen;
        commandSeen = true;
        if (first || word == lastCommand) {
            lastCommand = word;
            return;
        }
        lastCommand = word;
        if (const auto command = LooperCommand::decode(word)) act(command->action);
    }

    void act(LooperAction action) {
        switch (action) {
            case LooperAction::recordOn: kernel.setParameter(TavrelKernel::recordAddress, 1.0f); break;
            case LooperAction::recordOff: kernel.setParameter(TavrelKernel::recordAddress, 0.0f); break;
            case LooperAction::playForward:
                kernel.setParameter(TavrelKernel::reverseAddress, 0.0f);
                kernel.setParameter(TavrelKernel::playAddress, 1.0f);
                break;
            case LooperAction::playReverse:
                kernel.setParameter(TavrelKernel::reverseAddress, 1.0f);
                kernel.setParameter(TavrelKernel::playAddress, 1.0f);
                break;
            case LooperAction::stop:
                kernel.setParameter(TavrelKernel::playAddress, 0.0f);
                kernel.setParameter(TavrelKernel::recordAddress, 0.0f);
                break;
            case LooperAction::clear: kernel.clearRequested.store(true, std::memory_order_relaxed); break;
            case LooperAction::monitorOn: kernel.setParameter(TavrelKernel::monitorAddress, 1.0f); break;
            case LooperAction::monitorOff: kernel.setParameter(TavrelKernel::monitorAddress, 0.0f); break;
        }
    }

    void renderInPieces(uint32_t frames) {
        const uint32_t piece = kernel.scratchCapacity();
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = piece == 0 ? frames - done : std::min(piece, frames - done);
            const int32_t status = kernel.render(n, inL ? inL + done : nullptr, inR ? inR + done : nullptr,
                                                 outL ? outL + done : nullptr, outR ? outR + done : nullptr);
            if (status != TavrelKernel::noErr) {
                writeSilence(done, frames);  // not activated, or its buffers could not be made
                return;
            }
            done += n;
        }
    }

    void writeSilence(uint32_t from, uint32_t to) {
        for (float* out : {outL, outR}) {
            if (!out) continue;
            for (uint32_t i = from; i < to; ++i) out[i] = 0.0f;
        }
    }

    void publishState() {
        const bool on[kSwitchCount] = {
            kernel.layering.load(std::memory_order_relaxed), kernel.playing.load(std::memory_order_relaxed),
            kernel.reversed.load(std::memory_order_relaxed), kernel.monitorOn.load(std::memory_order_relaxed)};
        for (uint32_t i = 0; i < kSwitchCount; ++i) {
            if (states[i]) *states[i] = on[i] ? 1.0f : 0.0f;
        }
        if (position) {
            const int64_t length = kernel.loopFrames.load(std::memory_order_relaxed);
            const int64_t head = kernel.playhead.load(std::memory_order_relaxed);
            *position = length < 1 ? 0.0f : static_cast<float>(static_cast<double>(head) / static_cast<double>(length));
        }
    }

    PluginLog pluginLog;
    TavrelKernel kernel;
    LV2_URID midiEventURID = 0;  // 0 when the host offers no URID map: MIDI is then ignored

    const float* switches[kSwitchCount] = {};
    // The values the switch ports last acted on; they start at the kernel's defaults.
    float lastSwitch[kSwitchCount] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float* inL = nullptr;
    const float* inR = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    const LV2_Atom_Sequence* midiIn = nullptr;
    float* states[kSwitchCount] = {};
    float* position = nullptr;
    const float* uiCommand = nullptr;
    // The command word last seen; acting starts with the second word seen after activate.
    float lastCommand = 0.0f;
    bool commandSeen = false;
};

// [SECTION] LV2 entry points. No exception leaves them.

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) {
    const HostFeatures host(features);
    try {
        return new TavrelAudioUnit(sampleRate, host);
    } catch (const std::exception& e) {
        char message[256];
        std::snprintf(message, sizeof message, "cannot instantiate (%s)", e.what());
        PluginLog(host).error(message);
        return nullptr;
    }
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    static_cast<TavrelAudioUnit*>(instance)->connectPort(port, data);
}

void activate(LV2_Handle instance) { static_cast<TavrelAudioUnit*>(instance)->activate(); }

void run(LV2_Handle instance, uint32_t frames) { static_cast<TavrelAudioUnit*>(instance)->run(frames); }

void deactivate(LV2_Handle instance) { static_cast<TavrelAudioUnit*>(instance)->deactivate(); }

void cleanup(LV2_Handle instance) { delete static_cast<TavrelAudioUnit*>(instance); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor descriptor = {kLooperURI, instantiate, connectPort, activate,
                                   run,        deactivate,  cleanup,     extensionData};

}  // namespace
}  // namespace tavrel

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &tavrel::descriptor : nullptr;
}
