/*
 * Turns the state of one chain slot into what its card shows and sends the card's changes back to
 * the chain. Name, failure line and parameter area are worked out anew at each call, while the row
 * objects and the knob section are cached so that their state survives between frames. The on/off
 * flag is copied from the slot's bypass only in appear(), so that has to run before the flag says
 * anything about the slot.
 */
#include "Tavrel/face/FXNodeCardModel.h"

#include <utility>

#include "Tavrel/engine/InputFXChain.h"

namespace tavrel {

float ChainParameterAccess::value(int slot, std::string_view key) const { return chain_.value(slot, std::string(key)); }
void ChainParameterAccess::set(int slot, std::string_view key, float value) {
    chain_.set(slot, std::string(key), value);
}

FXNodeCardModel::FXNodeCardModel(InputFXChain& chain, int slot, std::function<void()> onRemove,
                                 std::function<void()> onFullUI)
    : chain_(chain), slot_(slot), onRemove_(std::move(onRemove)), onFullUI_(std::move(onFullUI)), access_(chain) {}

std::string FXNodeCardModel::name() const { return validSlot() ? chain_.slotNames[slot_] : std::string(); }

bool FXNodeCardModel::showsFullUIButton() const { return !chain_.v2Unit(slot_); }

std::optional<std::string> FXNodeCardModel::failureLine() const {
    if (!validSlot()) return std::nullopt;
    const uint32_t count = chain_.failCounts[slot_].load(std::memory_order_relaxed);
    if (count == 0) return std::nullopt;
    const int32_t status = chain_.lastStatuses[slot_].load(std::memory_order_relaxed);
    return "render FAILING ×" + std::to_string(count) + " (status " + std::to_string(status) + ") — passing dry";
}

FXNodeCardModel::ParamArea FXNodeCardModel::paramArea() const {
    if (chain_.v2Unit(slot_)) return ParamArea::builtIn;
    // An empty slot and a plug-in with an empty parameter tree both fall through to none.
    if (auto unit = chain_.unit(slot_); unit && !unit->parameterTree().empty()) return ParamArea::plugIn;
    return ParamArea::none;
}

QuorvaneWrapSectionModel* FXNodeCardModel::wrapSection() {
    if (!chain_.v2Unit(slot_)) return nullptr;
    const std::optional<std::string> id = chain_.componentID(slot_);
    // The section is kept while the component id stays the same and rebuilt when it changes. A
    // component without a wrap leaves it null, so the lookup is repeated at each call.
    if (!wrapSection_ || wrapComponent_ != id) {
        wrapComponent_ = id;
        const QuorvaneWrap* wrap = QuorvaneWrap::forComponent(id);
        wrapSection_ = wrap ? std::make_unique<QuorvaneWrapSectionModel>(access_, slot_, *wrap) : nullptr;
    }
    return wrapSection_.get();
}

std::shared_ptr<units::AudioUnitV3> FXNodeCardModel::unit() const { return chain_.unit(slot_); }

std::vector<V2ParamRowModel*> FXNodeCardModel::builtInRows() {
    std::vector<V2ParamRowModel*> rows;
    for (InputFXChain::V2Param& param : chain_.v2Parameters(slot_)) {
        // A new id gets an empty pointer from operator[], which marks the row as still to be made.
        // A known id keeps its row, with its value and loaded flag, and takes only the fresh
        // description.
        auto& row = builtInRows_[param.id];
        if (!row)
            row = std::make_unique<V2ParamRowModel>(chain_, slot_, std::move(param));
        else
            row->update(std::move(param));
        row->follow();
        rows.push_back(row.get());
    }
    return rows;
}

std::vector<AUv3ParamRowModel*> FXNodeCardModel::plugInRows() {
    std::vector<AUv3ParamRowModel*> rows;
    const std::shared_ptr<units::AudioUnitV3> unit = chain_.unit(slot_);
    if (!unit) return rows;
    for (units::ParameterInfo& info : unit->parameterTree()) {
        auto& row = plugInRows_[info.address];
        if (!row)
            row = std::make_unique<AUv3ParamRowModel>(unit, std::move(info));
        else
            row->update(std::move(info));
        row->follow();
        rows.push_back(row.get());
    }
    return rows;
}

// Bypass is the inverse of enabled; a slot out of range shows as on.
void FXNodeCardModel::appear() { enabled = validSlot() ? !chain_.bypass(slot_) : true; }

void FXNodeCardModel::toggleEnabled() {
    enabled = !enabled;
    if (validSlot()) chain_.setBypass(slot_, !enabled);
}

void FXNodeCardModel::remove() {
    if (onRemove_) onRemove_();
}

void FXNodeCardModel::openFullUI() {
    if (onFullUI_) onFullUI_();
}

}  // namespace tavrel
