/*
 * Holds the release notes as a list built on first use, and orders dotted version strings by their
 * numeric parts. parts() turns a version into integers, and isOlderVersion() walks two such lists
 * side by side. The running version and build number come from macros fixed at compile time.
 */
#include "Tavrel/guide/TRWhatsNew.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>

namespace tavrel {

namespace {

// Formats 128 random bits as a version 4 UUID: the literal 4 is the version digit, and 0x8000 over
// 14 random bits sets the variant. The buffer holds 36 characters and the terminating null.
std::string freshUuid() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::uint64_t hi = rng(), lo = rng();
    char out[37];
    std::snprintf(out, sizeof out, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((lo >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return out;
}

// Splits at the dots and drops empty parts, so "1..2" gives {1, 2}, "1.x.3" gives {1, 0, 3} and an
// empty string gives an empty list.
std::vector<std::int64_t> parts(std::string_view v) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    while (start <= v.size()) {
        const std::size_t dot = v.find('.', start);
        const std::string_view part =
            v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!part.empty()) {
            std::string_view digits = part;
            // std::from_chars does not accept a leading plus, so it is removed here. The last test
            // below keeps "+-5" from then being read as -5.
            if (digits.front() == '+') digits.remove_prefix(1);
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // The number must use up the whole part: "1b" counts as 0, and so does a value too
            // large for 64 bits.
            const bool whole = ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                               !(part.front() == '+' && digits.front() == '-');
            out.push_back(whole ? n : 0);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

const std::vector<TRWhatsNew::Release>& TRWhatsNew::releases() {
    using Kind = Item::Kind;
    // The ids are drawn once per process, so they hold steady from frame to frame but differ at
    // the next launch and must not be stored.
    static const std::vector<Release> list{{
        "1.0.1",
        "SEPT 2026",
        "your loop, on repeat — and it always plays",
        {
            {freshUuid(), Kind::new_, "WAVE VIDEO plays your loop 1×, 2× or 4× — pick it in the export sheet"},
            {freshUuid(), Kind::new_, "TRAINING in the title menu — little goals that tick themselves as you play"},
            {freshUuid(), Kind::fixed,
             "with the microphone off, your loops still play — and keep playing in the background"},
            {freshUuid(), Kind::fixed,
             "→ WALL is gone — the wall closed. SHARE… and → WAVE VIDEO still send your loop anywhere"},
        },
        std::nullopt,
        "WATCH →",
    }};
    return list;
}

std::string_view tagText(TRWhatsNew::Item::Kind kind) {
    switch (kind) {
        case TRWhatsNew::Item::Kind::new_: return "NEW";
        case TRWhatsNew::Item::Kind::better: return "BETTER";
        case TRWhatsNew::Item::Kind::fixed: return "FIXED";
    }
    return "";
}

// "1.9" is older than "1.10" because 9 < 10, though as text it would sort after it. "1.0" and
// "1.0.0" are equal, so neither is older.
bool isOlderVersion(std::string_view a, std::string_view b) {
    const auto pa = parts(a), pb = parts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

std::string appVersion() {
    const std::string v = TAVREL_APP_VERSION;
    return v.empty() ? "0" : v;
}

std::string appBuild() { return TAVREL_BUILD_NUMBER; }

std::optional<std::string> legacyLastSeenVersion(defaults::Settings& settings, std::span<const char* const> keys) {
    for (const char* key : keys)
        if (settings.object(key)) return "1.0.0";
    return std::nullopt;
}

}  // namespace tavrel
