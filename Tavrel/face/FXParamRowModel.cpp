/*
 * Converts a fader's 0…1 position to a parameter value and keeps the shown value in step with the
 * unit. The base class does the mapping and formatting and reaches the unit through the virtual
 * read() and write(). appear() has to come first: it sets the flag without which follow() does
 * nothing and setPosition() changes only the display.
 */
#include "Tavrel/face/FXParamRowModel.h"

#include "Tavrel/engine/InputFXChain.h"
#include "platform/units/AudioUnitV3.h"

#include <cstdio>
#include <utility>

namespace tavrel {

std::string ParamRowModel::valueText() const {
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", static_cast<double>(value_));
    const std::optional<std::string> unit = unitText();
    return unit ? std::string(number) + " " + *unit : std::string(number);
}

void ParamRowModel::setPosition(float position) {
    const float v = paramValue(scale(), position, min(), max());
    value_ = v;
    // Before the row has read the parameter, a change is only shown: it must not overwrite the
    // unit with the row's starting 0.
    if (loaded_) write(v);
}

void ParamRowModel::follow() {
    if (!loaded_) return;
    if (const std::optional<float> v = read()) value_ = *v;
}

// [SECTION] Built-in units

V2ParamRowModel::V2ParamRowModel(InputFXChain& chain, int slot, InputFXChain::V2Param param)
    : chain_(chain), slot_(slot), param_(std::move(param)) {}

std::optional<float> V2ParamRowModel::defaultPosition() const {
    return paramPosition(param_.scale, param_.def, param_.min, param_.max);
}

void V2ParamRowModel::appear() {
    value_ = *read();
    loaded_ = true;
}

std::optional<float> V2ParamRowModel::read() const { return chain_.v2ParameterValue(slot_, param_.id); }

void V2ParamRowModel::write(float value) { chain_.setV2Parameter(slot_, param_.id, value); }

// [SECTION] Plug-ins

AUv3ParamRowModel::AUv3ParamRowModel(std::weak_ptr<units::AudioUnitV3> unit, units::ParameterInfo info)
    : unit_(std::move(unit)), info_(std::move(info)) {}

std::optional<std::string> AUv3ParamRowModel::unitText() const { return parameterUnitLabel(info_.unit); }

std::optional<float> AUv3ParamRowModel::defaultPosition() const {
    if (!initial_) return std::nullopt;
    return paramPosition(scale(), *initial_, min(), max());
}

void AUv3ParamRowModel::appear() {
    const float v = read().value_or(0.0f);
    value_ = v;
    // Set at the first appearance only: a row first seen at 0.3 and later at 0.7 still has 0.3 as
    // its double-tap target.
    if (!initial_) initial_ = v;
    loaded_ = true;
}

std::optional<float> AUv3ParamRowModel::read() const {
    float v = 0;
    // The locked pointer keeps the unit alive for the length of the call. Without a unit, or when
    // the read fails, the caller gets no value and follow() leaves the old one showing.
    const auto unit = unit_.lock();
    if (!unit || !unit->parameterValue(info_.address, &v)) return std::nullopt;
    return v;
}

void AUv3ParamRowModel::write(float value) {
    if (auto unit = unit_.lock()) unit->setParameterValue(info_.address, value);
}

}  // namespace tavrel
