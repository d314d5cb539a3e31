#pragma once
// A loop in the family registry, and the registry file's coding: a JSON array of entries, newest
// first, read strictly (every key required, a bad element fails the whole file) because sibling
// apps write it too.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/FamilyCoding.h"

namespace tavrel {

struct SuiteEntry {
    family::UUID id{};
    std::string title{};
    std::string owner{};              // the app that published it ("tavrel" for ours)
    std::vector<std::string> apps{};  // the apps holding it; empty: it goes, with its staged file
    family::Date createdAt{};
    double durationSec = 0;
    double sampleRate = 0;
    std::vector<float> waveform{};
    std::string wavName{};  // the staged file in the container's "audio" folder

    bool matchesID(const family::UUID& other) const { return id == other; }
    bool operator==(const SuiteEntry&) const = default;
};

// Stable: entries with equal times keep their order.
void sortNewestFirst(std::vector<SuiteEntry>& entries);

// None (with `error` set) when the text is not an array of complete, well-typed entries.
std::optional<std::vector<SuiteEntry>> decodeRegistry(std::string_view text, std::size_t maxBytes,
                                                      std::string* error = nullptr);
// Pretty-printed, in the given order; none when a number is not finite.
std::optional<std::string> encodeRegistry(const std::vector<SuiteEntry>& entries, std::string* error = nullptr);

}  // namespace tavrel
