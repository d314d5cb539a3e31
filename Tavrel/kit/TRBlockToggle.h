#pragma once
// TRBlockToggle: an on/off switch drawn as the square lamp with a caption; a tap anywhere in
// its row flips the binding.
#include <string>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Binding.h"

namespace tavrel {

struct TRBlockToggle {
    std::string label;
    ui::Binding<bool> isOn;
    Color tint;

    void place(const char* id) const;  // sizes to the lamp, an 8-point gap and the caption
};

}  // namespace tavrel
