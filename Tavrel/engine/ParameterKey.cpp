/*
 * Turns a prefixed text key into a kind and a number. parseParameterKey picks the kind and its
 * limit from the prefix, then parseParameterNumber checks the rest against that limit.
 */
#include "Tavrel/engine/ParameterKey.h"

#include <charconv>
#include <limits>

namespace tavrel {

std::optional<uint64_t> parseParameterNumber(std::string_view digits, uint64_t limit) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Stops a second sign, as in "++5", and an empty rest after a lone "+".
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    uint64_t number = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
    // from_chars stops at the first non-digit, so "12x" leaves ptr short of end; ec reports
    // overflow past 64 bits.
    if (ec != std::errc() || ptr != end || number > limit) return std::nullopt;
    return number;
}

std::optional<ParameterKey> parseParameterKey(std::string_view key) {
    ParameterKey out{};
    uint64_t limit = 0;
    if (key.substr(0, 3) == "v2:") {
        out.kind = ParameterKey::Kind::v2;
        limit = std::numeric_limits<uint32_t>::max();
    } else if (key.substr(0, 3) == "au:") {
        out.kind = ParameterKey::Kind::au;
        limit = std::numeric_limits<uint64_t>::max();
    } else {
        return std::nullopt;
    }
    auto number = parseParameterNumber(key.substr(3), limit);
    if (!number) return std::nullopt;
    out.number = *number;
    return out;
}

}  // namespace tavrel
