/*
 * Keeps a remembered position per knob beside the chain's live parameters, so a fader stays where
 * it was put even when reading the parameters back would give another value.
 */
#include "Tavrel/face/QuorvaneWrapSectionModel.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

QuorvaneWrapSectionModel::QuorvaneWrapSectionModel(FXParameterAccess& chain, int slot, const QuorvaneWrap& wrap)
    : chain_(chain), slot_(slot), wrap_(wrap) {}

void QuorvaneWrapSectionModel::appear() {
    // Pins go first because the knob reads below look at the same chain and must see the pinned
    // values.
    for (const auto& pin : wrap_.pins) chain_.set(slot_, pin.key, pin.value);
    for (const auto& knob : wrap_.knobs) positions_[knob.id] = knob.read(chain_, slot_);
}

float QuorvaneWrapSectionModel::position(const WrapKnob& knob) const {
    auto it = positions_.find(knob.id);
    return it != positions_.end() ? it->second : knob.read(chain_, slot_);
}

void QuorvaneWrapSectionModel::setPosition(const WrapKnob& knob, float position) {
    // NaN is caught first because std::clamp would let it through; 1.3 becomes 1.
    position = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
    positions_[knob.id] = position;
    knob.write(position, chain_, slot_);
}

std::string QuorvaneWrapSectionModel::displayText(const WrapKnob& knob) const { return knob.display(chain_, slot_); }

}  // namespace tavrel
