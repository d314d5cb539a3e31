#pragma once
// TRSegmented: a row of equal-width segments that picks one value out of a list.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Binding.h"

namespace tavrel {

// Draws the row (4-point spacing, at least 30 points high) with the segments in `lit` lit;
// returns the index of the segment tapped this frame.
std::optional<std::size_t> segmentedRow(const char* id, const std::vector<std::string>& labels,
                                        const std::vector<bool>& lit, Color tint);

template <typename Value>
struct TRSegmented {
    ui::Binding<Value> selection;
    std::vector<std::pair<std::string, Value>> options;
    Color tint;

    // Which segments are lit: every option whose value equals the selection.
    std::vector<bool> litSegments() const {
        const Value current = selection.get();
        std::vector<bool> lit;
        for (const auto& option : options) lit.push_back(option.second == current);
        return lit;
    }

    void place(const char* id) const {
        std::vector<std::string> labels;
        for (const auto& option : options) labels.push_back(option.first);
        // Tapping writes the value even when it is already selected.
        if (auto tapped = segmentedRow(id, labels, litSegments(), tint)) selection.set(options[*tapped].second);
    }
};

}  // namespace tavrel
