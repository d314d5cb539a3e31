#pragma once
// A saved take, and the coding of the library's "index.json": a JSON array of takes, newest
// first, every key required.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/FamilyCoding.h"

namespace tavrel {

struct TavrelTake {
    family::UUID id{};  // also the project id of a saved loop, and the name of its WAV
    std::string title{};
    family::Date createdAt{};
    double durationSec = 0;
    double sampleRate = 0;
    std::vector<float> waveform{};  // 64 peaks, or empty for an import whose samples did not read
    std::string wavName{};          // as stored; the library uses "<ID>.wav" whatever it says

    bool operator==(const TavrelTake&) const = default;
};

// Stable: a take moves before another only when it is strictly newer.
void sortNewestFirst(std::vector<TavrelTake>& takes);

std::optional<std::vector<TavrelTake>> decodeTakeIndex(std::string_view text, std::size_t maxBytes,
                                                       std::string* error = nullptr);
// Pretty-printed, in the given order; none when a number is not finite.
std::optional<std::string> encodeTakeIndex(const std::vector<TavrelTake>& takes, std::string* error = nullptr);

}  // namespace tavrel
