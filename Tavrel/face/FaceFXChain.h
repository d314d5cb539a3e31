#pragma once
// What the main face asks of the input effect chain: capture, restore or apply a state, read and
// write the two mix levels and the FX switch, what a patch button shows of a slot, and which
// slots of the last restore have not arrived. The engine's chain implements it (EngineFXChain);
// tests use a fake. The face reaches the chain through nothing else.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/engine/InputFXChainState.h"
#include "platform/dispatch/Liveness.h"

namespace tavrel {

class InputFXChain;

class FaceFXChain {
public:
    // A slot of the last restored or applied state, as far as it has come.
    enum class Arrival {
        none,     // the state did not name the slot, or its effect is loaded
        pending,  // its effect is still loading, or waits for the plug-in catalogue
        missing,  // its effect is not installed, or failed to load
    };

    // What a patch button shows of one slot.
    struct SlotShown {
        bool loaded = false;
        bool failing = false;  // the render failed in it since its load
        bool loading = false;  // a restored effect still on its way (Arrival::pending)
        std::string name;      // the loaded effect's name; the saved one while loading
    };

    virtual ~FaceFXChain() = default;

    // main thread, all of them.
    virtual FXChainState capture() const = 0;
    virtual void restore(const FXChainState& state, double sampleRate) = 0;
    virtual void applyShared(const FXChainState& state, double sampleRate) = 0;
    virtual Arrival arrival(int slot) const = 0;
    virtual float crossfade() const = 0;
    virtual float wetDry() const = 0;
    // The two mix levels the FX mix fader writes.
    virtual void setMix(float crossfade, float wetDry) = 0;
    // The FX switch: true bypasses the whole chain.
    virtual bool bypassAll() const = 0;
    virtual void setBypassAll(bool on) = 0;
    virtual SlotShown shown(int slot) const = 0;
};

// The engine's chain. The restore's slot reports arrive on the main queue, guarded by a token.
class EngineFXChain final : public FaceFXChain {
public:
    explicit EngineFXChain(InputFXChain& chain) : chain_(chain) {}
    ~EngineFXChain() override { liveness_.end(); }

    FXChainState capture() const override;
    void restore(const FXChainState& state, double sampleRate) override;
    void applyShared(const FXChainState& state, double sampleRate) override;
    Arrival arrival(int slot) const override;
    float crossfade() const override;
    float wetDry() const override;
    void setMix(float crossfade, float wetDry) override;
    bool bypassAll() const override;
    void setBypassAll(bool on) override;
    SlotShown shown(int slot) const override;

private:
    // Marks the state's slots pending and returns what records their reports.
    SlotSettled expect(const FXChainState& state);

    InputFXChain& chain_;
    std::array<Arrival, 4> arrivals_{};      // one per slot of the last restore
    std::array<std::string, 4> savedNames_;  // the names the last restore's slots were saved with
    unsigned restoreSerial_ = 0;             // a report from an older restore is stale
    dispatch::Liveness liveness_;            // last
};

}  // namespace tavrel
