#pragma once
// The card of one effect slot on the Input FX sheet: the effect's name, its on/off block, a
// warning line while its unit fails to render, and, unfolded, its parameters (the knob skin of
// a built-in effect, then the raw rows) and the remove button. Every change goes straight into
// the chain; the card keeps only its three view flags and the state of its rows.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/UnitTypes.h"
#include "Tavrel/face/FXParamRowModel.h"
#include "Tavrel/face/QuorvaneWrapSectionModel.h"

namespace tavrel {

// The chain's keyed parameter access as the knob skins take it.
class ChainParameterAccess final : public FXParameterAccess {
public:
    explicit ChainParameterAccess(InputFXChain& chain) : chain_(chain) {}
    float value(int slot, std::string_view key) const override;
    void set(int slot, std::string_view key, float value) override;

private:
    InputFXChain& chain_;
};

class FXNodeCardModel {
public:
    static constexpr float kDisabledOpacity = 0.55f;
    static constexpr const char* kNoParameters = "No parameters";

    // What the parameter area holds, decided in this order.
    enum class ParamArea {
        builtIn,  // a built-in unit: its knob skin when it has one, then the raw rows' toggle
        plugIn,   // a plug-in with at least one parameter: the raw rows' toggle
        none,     // "No parameters"
    };

    // main thread, like everything below. `chain` must outlive the card. A slot outside 0…3 is
    // tolerated and touches nothing in the chain.
    FXNodeCardModel(InputFXChain& chain, int slot, std::function<void()> onRemove, std::function<void()> onFullUI);

    // ---- Flags.
    bool enabled = true;
    bool collapsed = false;
    bool showRaw = false;
    float opacity() const { return enabled ? 1.0f : kDisabledOpacity; }

    // ---- What the card shows, read from the chain each time it is drawn.
    int slot() const { return slot_; }
    bool validSlot() const { return slot_ >= 0 && slot_ < kFXSlotCount; }
    std::string name() const;  // verbatim from the plug-in; empty for a slot outside 0…3
    bool showsFullUIButton() const;
    // "render FAILING ×3 (status -10878) — passing dry" while the slot's unit fails.
    std::optional<std::string> failureLine() const;
    ParamArea paramArea() const;
    std::string rawToggleText() const { return showRaw ? "▾ RAW PARAMS" : "▸ RAW PARAMS"; }
    // The knob skin of a built-in effect that has one; null otherwise.
    QuorvaneWrapSectionModel* wrapSection();
    // The plug-in in the slot; the screen holds it for the frame it draws.
    std::shared_ptr<units::AudioUnitV3> unit() const;
    // The rows of the current parameter list, in its order; state kept by parameter id/address.
    // Each call (each drawing) brings the rows that have appeared up to the unit's values.
    std::vector<V2ParamRowModel*> builtInRows();
    std::vector<AUv3ParamRowModel*> plugInRows();

    // ---- Actions.
    // Each time the card comes on screen: the block follows the slot's bypass.
    void appear();
    void toggleEnabled();
    void toggleCollapsed() { collapsed = !collapsed; }
    void toggleRaw() { showRaw = !showRaw; }
    void remove();
    void openFullUI();

private:
    InputFXChain& chain_;
    const int slot_;
    std::function<void()> onRemove_;
    std::function<void()> onFullUI_;
    ChainParameterAccess access_;
    std::optional<std::string> wrapComponent_;  // the component the section was made for
    std::unique_ptr<QuorvaneWrapSectionModel> wrapSection_;
    std::map<uint32_t, std::unique_ptr<V2ParamRowModel>> builtInRows_;
    std::map<uint64_t, std::unique_ptr<AUv3ParamRowModel>> plugInRows_;
};

}  // namespace tavrel
