#pragma once
// TRChoiceList: a column of options, one chosen at a time; each row a lamp and a caption that
// wraps rather than being cut.
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Binding.h"

namespace tavrel {

struct TRChoiceList {
    ui::Binding<std::string> selection;
    std::vector<std::pair<std::string, std::string>> options;  // (label, value); values unique
    Color tint;

    // Lamps: on for every row whose value equals the selection as text.
    std::vector<bool> lamps() const;
    void place(const char* id) const;  // full width offered
};

}  // namespace tavrel
