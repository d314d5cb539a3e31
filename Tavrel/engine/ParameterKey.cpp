#include "Tavrel/engine/ParameterKey.h"

#include <charconv>
#include <limits>

namespace tavrel {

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
    std::string_view digits = key.substr(3);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, out.number);
    if (ec != std::errc() || ptr != end || out.number > limit) return std::nullopt;
    return out;
}

}  // namespace tavrel
