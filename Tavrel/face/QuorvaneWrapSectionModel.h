#pragma once
// What the skin section of an effect slot card shows and does, without drawing: the pins and
// the positions seeded each time it comes on screen, each knob's fader binding, and the texts.
#include <map>
#include <string>

#include "Tavrel/engine/QuorvaneWrap.h"

namespace tavrel {

class QuorvaneWrapSectionModel {
public:
    static constexpr const char* kTitle = "QUORVANE";

    // main thread; `chain` and `wrap` outlive the model
    QuorvaneWrapSectionModel(FXParameterAccess& chain, int slot, const QuorvaneWrap& wrap);

    // Each time the section comes on screen: write the pins in order, then seed every knob's
    // position from the live parameters.
    void appear();

    // The fader binding: the remembered position when there is one, else the live read.
    float position(const WrapKnob& knob) const;
    // Remembers the position (clamped to 0...1), then writes the parameters from it.
    void setPosition(const WrapKnob& knob, float position);
    // Always worded from the live parameters, not from the remembered position.
    std::string displayText(const WrapKnob& knob) const;

    const QuorvaneWrap& wrap() const { return wrap_; }
    int slot() const { return slot_; }

private:
    FXParameterAccess& chain_;
    int slot_;
    const QuorvaneWrap& wrap_;
    std::map<std::string, float> positions_;  // by knob id; empty until the section appears
};

}  // namespace tavrel
