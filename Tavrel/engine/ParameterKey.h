#pragma once
// Parameter keys: "v2:" and a v2 parameter id, or "au:" and a v3 parameter address.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrel {

struct ParameterKey {
    enum class Kind { v2, au };
    Kind kind;
    uint64_t number;  // at most 2^32 − 1 for a v2 id
};

// Strict: the prefix, then an optional "+" and decimal digits only, in range. Anything else
// (no digits, letters, a sign other than "+", overflow) gives none.
std::optional<ParameterKey> parseParameterKey(std::string_view key);

// The number part of a key: an optional "+" and decimal digits only, at most `limit`.
std::optional<uint64_t> parseParameterNumber(std::string_view digits, uint64_t limit);

}  // namespace tavrel
