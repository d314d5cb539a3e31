#pragma once
// Knob skins for the two built-in system effects (the delay and the reverb): each knob maps a
// 0...1 position onto one or two of the effect's parameters, reads its position back from them
// and words the current value; each pin is a parameter value forced when the skin is shown.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/engine/FXParameterAccess.h"

namespace tavrel {

struct WrapKnob {
    const char* id;     // unique within its skin; keys the knob's remembered position
    const char* label;  // shown above the knob's fader
    float (*read)(const FXParameterAccess& chain, int slot);            // position in 0...1
    void (*write)(float position, FXParameterAccess& chain, int slot);  // clamps to 0...1 first
    std::string (*display)(const FXParameterAccess& chain, int slot);   // the live value as text
};

struct WrapPin {
    const char* key;
    float value;
};

struct QuorvaneWrap {
    std::vector<WrapKnob> knobs;  // in the order shown
    std::vector<WrapPin> pins;    // in the order written

    // The skin for a component identifier text: the system delay's or the system reverb's;
    // none for anything else. The skins are built once and shared.
    static const QuorvaneWrap* forComponent(std::optional<std::string_view> componentID);
    static const QuorvaneWrap& delay();
    static const QuorvaneWrap& reverb();

    const WrapKnob* knob(std::string_view id) const;
};

}  // namespace tavrel
