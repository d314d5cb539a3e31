#pragma once
// Parameter access by key on the slots of an effect chain: "v2:" and a built-in unit's decimal
// parameter id, or "au:" and a plug-in's decimal parameter address. The knob skins read and
// write through it, so they run against the live chain or a test double alike.
#include <string_view>

namespace tavrel {

class FXParameterAccess {
public:
    virtual ~FXParameterAccess() = default;
    // main thread; 0 when the slot, the key or its target is not valid
    virtual float value(int slot, std::string_view key) const = 0;
    // main thread; writes nothing when the slot, the key or its target is not valid
    virtual void set(int slot, std::string_view key, float value) = 0;
};

}  // namespace tavrel
