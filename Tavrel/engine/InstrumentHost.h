#pragma once
// [SECTION] Loading and unloading (main thread)
// [SECTION] MIDI (any thread)
// [SECTION] Render (render thread)
//
// The one hosted instrument. The render pass renders it inline and adds its sound to the live
// input; MIDI from the MIDI input and the on-screen keys reaches it through a fixed ring that
// the render thread drains before each render, so sending never makes the render wait.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/HostedInstrument.h"
#include "Tavrel/engine/UnitTypes.h"
#include "Tavrel/engine/render/MIDIEventRing.h"
#include "platform/audio/RenderTypes.h"
#include "platform/dispatch/Reclaimer.h"
#include "platform/units/AudioUnitV3.h"
#include "platform/units/ComponentManager.h"

namespace tavrel {

class InstrumentHost : public std::enable_shared_from_this<InstrumentHost> {
public:
    static constexpr size_t kMIDIRingCapacity = 1024;

    // One installed instrument as the picker lists it.
    using ComponentInfo = InstrumentComponentInfo;
    // Called on the main thread with nothing on success, else a message.
    using LoadCompletion = std::function<void(std::optional<std::string>)>;
    // Runs a block on the main thread, later.
    using MainQueue = UnitMainQueue;

    // main thread. `passes`: a reclaimer whose passes the caller marks around every render call
    // (the engine marks one per render pass for all it renders); none: the host marks its own.
    InstrumentHost(uint32_t maxFrames, units::ComponentManager& components,
                   std::shared_ptr<dispatch::Reclaimer> passes = nullptr);
    ~InstrumentHost();  // main thread: unloads
    InstrumentHost(const InstrumentHost&) = delete;
    InstrumentHost& operator=(const InstrumentHost&) = delete;

    // ---- [SECTION] Loading and unloading (main thread) ----

    // The installed instruments (type 'aumu'), sorted by name regardless of case. Plug-ins are
    // listed once the catalogue, scanned after start-up, is ready (screens show a spinner).
    std::vector<ComponentInfo> availableInstruments() const;
    bool catalogueReady() const { return components_.catalogueReady(); }

    // The picker's whole load: unload, take a new generation, then load a v2 instrument at once
    // or start instantiating a v3 one, whose result is configured on `mainQueue`. `completion`
    // is called once, on the main thread, unless the load is superseded.
    void load(const ComponentInfo& info, MainQueue mainQueue, LoadCompletion completion);

    // Loads a v2 instrument synchronously into an empty host; nothing on success, else
    // "v2 component not found", "v2 instantiate failed", "v2 format rejected" or
    // "v2 initialize failed".
    std::optional<std::string> loadV2(const ComponentInfo& info);

    // any thread, then the main queue: configures an instantiated v3 instrument unless the
    // host is gone or `generation` is no longer current (then the result is dropped silently).
    static void completeAUv3Load(std::weak_ptr<InstrumentHost> host, uint64_t generation, LoadCompletion completion,
                                 double sampleRate, ComponentInfo info, MainQueue mainQueue,
                                 std::shared_ptr<units::AudioUnitV3> unit, std::optional<units::UnitError> error);

    // main thread: the v3 instrument, for showing its own view; null when none.
    std::shared_ptr<units::AudioUnitV3> unit() const;

    // Empties the host: the render path first, then the MIDI path, then retires the old
    // instrument; it is destroyed once no render pass can still be inside it. Waits a bounded
    // time for a pass in flight; a stalled one leaves the instrument to a later unload or load.
    void unload();
    // Instruments retired while a render pass was stalled inside them (with a caller's
    // reclaimer, whatever else it holds counts too). Main thread.
    size_t deferredReleases() const { return reclaimer_->pending(); }

    // Puts a configured instrument in place of nothing (callers unload first). The common last
    // step of both kinds of load.
    void install(std::unique_ptr<HostedInstrument> instrument, std::string name);

    // main thread: what the screens read.
    const std::string& loadedName() const { return loadedName_; }
    bool isLoaded() const { return active_.load(std::memory_order_acquire) != nullptr; }
    bool hasV2Unit() const;
    bool hasRenderBlock() const;

    std::atomic<uint64_t> loadGeneration{0};  // raised by every unload and by the picker
    double sampleRate = 48000.0;              // main thread: rate of the next load
    uint32_t nominalFrames = 0;               // main thread: the device's period, a hint; 0 = unknown
    // main thread: a new period for the loaded v3 instrument and the next loads; the instrument
    // leaves the render path while it deallocates and allocates again with it.
    void setNominalFrames(uint32_t frames);
    const uint32_t maxFrames;

    // ---- [SECTION] MIDI (any thread) ----

    // Queues one message for the loaded instrument; dropped when nothing is loaded, when it is
    // not a valid MIDI 1.0 message (status below 0x80, a data byte above 127), or (counted)
    // when the ring is full.
    void sendMIDI(uint8_t status, uint8_t data1, uint8_t data2);
    uint64_t droppedMIDI() const { return ring_.dropped(); }
    size_t pendingMIDI() const { return ring_.size(); }

    // ---- [SECTION] Render (render thread) ----

    // Render step of the engine's pass: when `frameCount` ≤ maxFrames, hands the pending MIDI
    // to the instrument, renders it and adds its output to `inL`/`inR`; a failed render is not
    // mixed. Counts the pass in `renderPass` whenever `frameCount` ≤ maxFrames.
    void render(uint32_t frameCount, float* inL, float* inR);
    // The same reading `srcL`/`srcR` (which may be the device's own buffers): with an
    // instrument loaded, `dst` becomes the input plus its output and the result is true; without
    // one (or when the render failed) `dst` is untouched and the result false. `src` may be `dst`.
    bool render(uint32_t frameCount, const float* srcL, const float* srcR, float* dstL, float* dstR);

    std::atomic<uint64_t> renderPass{0};    // written by the render thread
    std::atomic<uint64_t> renderErrors{0};  // written by the render thread: renders that failed
    // Main thread: the loaded instrument's name while a render call is inside it (a stalled
    // plug-in is named by whoever gave up waiting for it), else none.
    std::optional<std::string> nameInsideRender() const {
        if (!insideUnit_.load(std::memory_order_relaxed)) return std::nullopt;
        return loadedName_;
    }

private:
    struct Loaded {
        std::unique_ptr<HostedInstrument> instrument;
        uint64_t token = 0;
    };

    void configureAUv3(uint64_t generation, const LoadCompletion& completion, double sampleRate,
                       const ComponentInfo& info, std::shared_ptr<units::AudioUnitV3> unit,
                       const std::optional<units::UnitError>& error);
    void drainMIDI(Loaded* loaded);
    void mix(uint32_t frameCount, float* inL, float* inR) const;

    units::ComponentManager& components_;
    std::atomic<Loaded*> active_{nullptr};  // published by the main thread, read by the render
    std::atomic<bool> insideUnit_{false};   // written by the render around the instrument's call
    // Render passes are marked here (by the render call unless the caller does); an unloaded
    // instrument is destroyed once they moved on.
    const bool marksPasses_;
    const std::shared_ptr<dispatch::Reclaimer> reclaimer_;

    std::string loadedName_;  // main thread
    uint64_t nextToken_ = 0;  // main thread

    std::mutex midiLock_;     // serialises the MIDI producers against each other and against unload
    uint64_t midiToken_ = 0;  // guarded by midiLock_: the instrument MIDI goes to; 0 = none
    MIDIEventRing<kMIDIRingCapacity> ring_;

    // Output scratch, made once at construction.
    std::unique_ptr<float[]> outBufL_;
    std::unique_ptr<float[]> outBufR_;
    audio::AudioBuffer outBuffers_[2];
    audio::AudioBufferList outList_;
};

}  // namespace tavrel
