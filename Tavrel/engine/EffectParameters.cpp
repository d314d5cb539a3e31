// Parameters of the loaded effects: the v2 parameter list, values by number, and keyed access.
#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/ParameterKey.h"

namespace tavrel {

using namespace units;

// Empty when the slot has no v2 unit or its list can't be read. A parameter whose details fail is
// left out, so the result can be shorter than the unit's own list.
std::vector<InputFXChain::V2Param> InputFXChain::v2Parameters(int slot) const {
    std::vector<V2Param> out;
    AudioUnitV2* unit = v2Unit(slot);
    std::vector<uint32_t> ids;
    if (!unit || unit->parameterList(&ids) != noErr) return out;
    for (uint32_t id : ids) {
        ParameterInfo info;
        if (unit->parameterInfo(id, &info) != noErr) continue;
        out.push_back({id, info.name, info.minValue, info.maxValue, info.defaultValue, parameterUnitLabel(info.unit),
                       paramScale(info.flags, info.unit)});
    }
    return out;
}

// A missing unit or a failed read gives 0, which callers can't tell from a real value of 0.
float InputFXChain::v2ParameterValue(int slot, uint32_t id) const {
    AudioUnitV2* unit = v2Unit(slot);
    float value = 0;
    if (!unit || unit->getParameter(id, Scope::global, 0, &value) != noErr) return 0;
    return value;
}

void InputFXChain::setV2Parameter(int slot, uint32_t id, float value) {
    if (AudioUnitV2* unit = v2Unit(slot)) unit->setParameter(id, Scope::global, 0, value);
}

// The key's kind, not the slot's contents, picks the path: a v3 key on a slot holding a v2 unit
// finds no v3 unit and reads 0.
float InputFXChain::value(int slot, const std::string& key) const {
    const auto parsed = parseParameterKey(key);
    if (!validSlot(slot) || !parsed) return 0;
    if (parsed->kind == ParameterKey::Kind::v2) return v2ParameterValue(slot, uint32_t(parsed->number));
    float value = 0;
    const auto& v3 = owned_[slot].v3;
    if (!v3 || !v3->parameterValue(parsed->number, &value)) return 0;
    return value;
}

// Routes like value; a bad slot, an unreadable key or a missing unit drops the change without a
// report. The value is passed on unclamped.
void InputFXChain::set(int slot, const std::string& key, float value) {
    const auto parsed = parseParameterKey(key);
    if (!validSlot(slot) || !parsed) return;
    if (parsed->kind == ParameterKey::Kind::v2) return setV2Parameter(slot, uint32_t(parsed->number), value);
    if (const auto& v3 = owned_[slot].v3) v3->setParameterValue(parsed->number, value);
}

}  // namespace tavrel
