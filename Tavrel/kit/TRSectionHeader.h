#pragma once
// TRSectionHeader: a section title with a small info button that opens a popover of help text.
#include <string>

#include "Tavrel/kit/TRPalette.h"

namespace tavrel {

struct TRSectionHeader {
    std::string title;
    std::string info;

    std::string accessibilityLabel() const { return "About " + title; }

    // The title in the surrounding font and colour; `showing` lives in the UI context under `id`
    // while the header is drawn, false at first.
    void place(const char* id) const;
};

// Whether the header drawn under `id` has its popover open (false when it is not drawn).
bool sectionHeaderShowing(const char* id);

}  // namespace tavrel
