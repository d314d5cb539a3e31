#pragma once
// TRTextField: a single-line text field bound to a string, with a placeholder, its own font and
// colour, optional capitals for every character, padding, the panel background and a thin
// outline. Autocorrection does not exist here.
#include <string>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Fonts.h"

namespace tavrel {

// The character typed into a field that capitalises every character: ASCII and Latin-1 letters
// by table, others by the process locale; everything else passes as typed.
unsigned int capitalised(unsigned int c);

struct TRTextField {
    std::string* text = nullptr;
    std::string placeholder;
    ui::Font font{nullptr, 17.0f};
    Color color = TRPalette::bright;
    bool allCapitals = false;
    ImVec2 padding{10, 8};

    // Full width at the cursor. Returns whether the text changed this frame.
    bool place(const char* id) const;
};

}  // namespace tavrel
