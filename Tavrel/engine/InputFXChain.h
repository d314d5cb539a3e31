#pragma once
// The four-slot input effect chain: slots 0 → 1 form sub-chain A, slots 2 → 3 sub-chain B; the
// two are blended by `crossfade` and mixed with the dry input by `wetDry`. Loading, unloading
// and parameter access run on the main thread; `render` on the audio thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/ParamScale.h"
#include "Tavrel/engine/UnitTypes.h"
#include "platform/audio/RenderTypes.h"
#include "platform/dispatch/Reclaimer.h"
#include "platform/units/ComponentManager.h"

namespace tavrel {

class InputFXChain {
public:
    static constexpr int kSlotCount = kFXSlotCount;

    using ComponentInfo = FXComponentInfo;
    using V2Param = FXV2Param;

    // What the render thread runs for one slot. Immutable once published: a load publishes a
    // new one, an unload publishes none.
    struct Slot {
        units::AudioUnitV2* v2Unit = nullptr;
        units::AudioUnitV3* v3Unit = nullptr;  // rendered through its render entry
        units::AudioComponentDescription desc;
    };

    using LoadCompletion = std::function<void(std::optional<std::string> message)>;
    // Runs on a loaded, configured unit just before the render thread can see it (exactly one
    // of the two is set): a restored state is applied here, never under a running render.
    using PrepareUnit = std::function<void(units::AudioUnitV2* v2, units::AudioUnitV3* v3)>;
    // Runs a block later on the main thread.
    using MainQueue = UnitMainQueue;

    // main thread. `mainQueue` receives v3 load results; `components` lists and makes units.
    // `passes`: a reclaimer whose passes the caller marks around every render call (the engine
    // marks one per render pass for all it renders); none: the chain marks its own.
    InputFXChain(uint32_t maxFrames, MainQueue mainQueue, units::ComponentManager& components,
                 std::shared_ptr<dispatch::Reclaimer> passes = nullptr);
    ~InputFXChain();  // the render thread must no longer call render()
    InputFXChain(const InputFXChain&) = delete;
    InputFXChain& operator=(const InputFXChain&) = delete;

    // render thread only: processes `inL`/`inR` in place. No allocation, locks or logging.
    void render(float* inL, float* inR, uint32_t frames);
    // render thread only: the same reading `srcL`/`srcR` (which may be the device's own
    // buffers) and writing into `dstL`/`dstR` only when the chain changes the signal. True when
    // it wrote there; false when the input stands as it is (nothing renders and the mix would
    // give back every sample unchanged), and `dst` is untouched. `src` may be `dst`.
    bool render(const float* srcL, const float* srcR, float* dstL, float* dstR, uint32_t frames);

    // [SECTION] Switches and levels: written by the main thread, read once per render call
    void setBypassAll(bool on) { bypassAll_.store(on, std::memory_order_relaxed); }
    // Both 0…1: crossfade 1 = sub-chain A, 0 = sub-chain B; wetDry 0 = dry, 1 = fully processed.
    // NaN takes the level a fresh chain has (0.5, 1).
    void setMix(float crossfade, float wetDry);
    bool bypassAll() const { return bypassAll_.load(std::memory_order_relaxed); }
    float crossfade() const { return crossfade_.load(std::memory_order_relaxed); }
    float wetDry() const { return wetDry_.load(std::memory_order_relaxed); }

    // [SECTION] What the screens read
    std::atomic<uint64_t> renderPass{0};                          // completed render calls; written by render
    std::array<std::atomic<uint32_t>, kSlotCount> failCounts{};   // render failures since the slot's load
    std::array<std::atomic<int32_t>, kSlotCount> lastStatuses{};  // status of the latest failure
    std::array<uint64_t, kSlotCount> loadGenerations{};           // main thread only
    std::array<std::string, kSlotCount> slotNames;                // main thread only
    // main thread: the name of the slot whose unit a render call is inside now (a stalled
    // plug-in is named by whoever gave up waiting for it), else none.
    std::optional<std::string> nameInsideRender() const {
        const int slot = slotInside_.load(std::memory_order_relaxed);
        if (!validSlot(slot)) return std::nullopt;
        return slotNames[slot].empty() ? "slot " + std::to_string(slot + 1) : slotNames[slot];
    }
    const uint32_t maxFrames;
    uint32_t nominalFrames = 0;  // main thread: the device's period, a hint for the next loads; 0 = unknown
    // main thread: a new period for the loaded plug-ins and the next loads. Each loaded v3 unit
    // leaves the render path while it deallocates and allocates again with it (a plug-in that
    // fixes its block length at instantiation is rebuilt, keeping its state).
    void setNominalFrames(uint32_t frames);

    // main thread
    bool isLoaded(int slot) const;
    bool bypass(int slot) const;
    void setBypass(int slot, bool bypass);
    std::optional<units::AudioComponentDescription> desc(int slot) const;
    std::shared_ptr<units::AudioUnitV3> unit(int slot) const;  // the slot's v3 unit, if any
    units::AudioUnitV2* v2Unit(int slot) const;                // the slot's v2 unit, if any

    // [SECTION] Loading (main thread)
    // The installed plug-ins are scanned after start-up: until then availableEffects() lists the
    // built-in units only (screens show a spinner).
    bool catalogueReady() const { return components_.catalogueReady(); }
    units::ComponentManager& components() const { return components_; }
    // Runs `block` on the main queue once the catalogue is ready (at once when it is); never
    // once the chain is gone.
    void whenCatalogueReady(std::function<void()> block);
    // While the catalogue is being scanned: has the saved effects `componentIDs` looked up where
    // they were found last time, then runs `block` on the main queue (never once the chain is
    // gone); availableEffects() then lists those it found. At once when the catalogue is ready.
    void findSavedEffects(const std::vector<std::string>& componentIDs, std::function<void()> block);
    std::vector<ComponentInfo> availableEffects() const;
    std::optional<std::string> loadV2(const ComponentInfo& info, int slot, double sampleRate,
                                      const PrepareUnit& prepare = {});
    // The calling order of every load: unload, take a new generation, then a v2 load at once or
    // a v3 instantiation whose result arrives through the main queue. `completion` gets nil on
    // success or the load message (a superseded v3 load never calls it).
    void load(const ComponentInfo& info, int slot, double sampleRate, LoadCompletion completion,
              PrepareUnit prepare = {});
    // any thread: hands a v3 instantiation result to installAUv3 on `mainQueue`; nothing
    // happens there once `chainAlive` has expired.
    static void completeAUv3Load(const MainQueue& mainQueue, InputFXChain* chain, std::weak_ptr<void> chainAlive,
                                 int slot, uint64_t generation, LoadCompletion completion, double sampleRate,
                                 ComponentInfo info, std::shared_ptr<units::AudioUnitV3> unit,
                                 std::optional<units::UnitError> error, PrepareUnit prepare = {});
    void installAUv3(int slot, uint64_t generation, const LoadCompletion& completion, double sampleRate,
                     const ComponentInfo& info, std::shared_ptr<units::AudioUnitV3> unit,
                     const std::optional<units::UnitError>& error, const PrepareUnit& prepare = {});
    // Empties the slot and retires its unit: released at once when no render call is inside
    // it, else once the call in flight has ended (waiting at most 0.1 s; a stalled call leaves
    // it to a later release).
    void unload(int slot);
    void cancelPendingLoad(int slot);
    std::optional<std::string> componentID(int slot) const;
    // Units an unload could not yet prove free of the render thread; released once it has moved
    // on. (With a caller's reclaimer, whatever else it holds counts too.)
    size_t deferredReleases() const { return reclaimer_->pending(); }
    void releaseDeferred() { reclaimer_->collect(); }
    std::weak_ptr<void> aliveToken() const { return alive_; }

    // [SECTION] Parameters (main thread)
    std::vector<V2Param> v2Parameters(int slot) const;
    float v2ParameterValue(int slot, uint32_t id) const;
    void setV2Parameter(int slot, uint32_t id, float value);
    float value(int slot, const std::string& key) const;
    void set(int slot, const std::string& key, float value);

private:
    std::atomic<bool> bypassAll_{false};
    std::atomic<float> crossfade_{0.5f};
    std::atomic<float> wetDry_{1.0f};

    struct Owned {  // what a published slot's pointers point into; main thread only
        std::unique_ptr<Slot> slot;
        std::unique_ptr<units::AudioUnitV2> v2;
        std::shared_ptr<units::AudioUnitV3> v3;
    };
    // What the reclaimer holds: disposes of the unit (uninitialise or deallocate) as it goes.
    struct Retired {
        explicit Retired(Owned o) : owned(std::move(o)) {}
        Retired(Retired&&) = default;  // leaves the source empty, so its dispose does nothing
        ~Retired() { dispose(owned); }
        Owned owned;
    };

    // `block` as a completion from any thread: run on the main queue, never once the chain is gone.
    std::function<void()> onMainWhileAlive(std::function<void()> block) const;
    void renderSlot(int slot, float* left, float* right, uint32_t frames);
    void publish(int slot, Owned owned);
    static void dispose(Owned& owned);
    static audio::OSStatus feedInput(InputFXChain* chain, uint32_t frames, audio::AudioBufferList* list);
    static audio::OSStatus v2InputFeeder(void* context, uint32_t bus, uint32_t frames, audio::AudioBufferList* list);
    static audio::OSStatus v3PullInput(void* context, uint32_t frames, int64_t bus, audio::AudioBufferList* list);
    static bool validSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

    MainQueue mainQueue_;
    units::ComponentManager& components_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // completions hold it weakly

    // Published to the render thread: one immutable Slot per slot, and each slot's bypass.
    std::array<std::atomic<const Slot*>, kSlotCount> slots_{};
    std::array<std::atomic<bool>, kSlotCount> bypass_{};
    std::atomic<int> slotInside_{-1};  // written by the render around each unit's call
    // Render calls mark their passes (unless the caller does); emptied slots' units are freed
    // once those passes end.
    const bool marksPasses_;
    const std::shared_ptr<dispatch::Reclaimer> reclaimer_;

    std::array<Owned, kSlotCount> owned_;

    // Render scratch, made at construction.
    std::unique_ptr<float[]> tempBufL_, tempBufR_, patchAL_, patchAR_, patchBL_, patchBR_;
    audio::AudioBuffer ablBuffers_[2]{};
    audio::AudioBufferList ablStorage_{};
    units::PullInputBlock pullInputBlock_{};
    uint32_t renderFrames_ = 0;  // the frame count of the render call in progress
};

}  // namespace tavrel
