#pragma once
// What the family's JSON files (the registry, the take index) share: UUID ids, ISO-8601 dates in
// UTC with whole seconds, titles as valid UTF-8, and the pretty-printed layout they are written in.
//   [x] UUIDs through libuuid: random, canonical upper-case text, strict parsing of either case
//   [x] dates through gmtime_r/timegm: "2024-05-01T12:00:00Z" out; that form (or a numeric
//       offset in place of "Z") in, nothing with a fraction of a second
//   [x] text through utf8proc: invalid bytes become U+FFFD, horizontal space trimmed, canonical
//       equality
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/codec/StrictJSON.h"

namespace tavrel::family {

using Date = std::chrono::system_clock::time_point;

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // any thread
    static UUID random();
    // The canonical 8-4-4-4-12 hexadecimal form, upper or lower case; none for anything else.
    static std::optional<UUID> parse(std::string_view text);
    std::string upperString() const;

    auto operator<=>(const UUID&) const = default;
};

// Now, cut to the whole second a date keeps once written.
Date nowWholeSeconds();
// "YYYY-MM-DDTHH:MM:SSZ", the fraction of a second dropped.
std::string iso8601(Date date);
// Strict: the form above, or with "+HH:MM"/"-HH:MM" in place of "Z"; a real calendar date the
// clock can hold (1678 to 2261).
std::optional<Date> parseISO8601(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUTF8(std::string_view text);
// Drops spaces, tabs and the other horizontal space separators (Unicode Zs) from both ends; line
// breaks stay. The text must be valid UTF-8.
std::string trimHorizontalSpace(std::string_view text);
// Unicode canonical equivalence ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Members of a record, strictly: throw strictjson::DecodeError naming the member.
UUID requireUUID(const strictjson::ObjectReader& record, const char* key);
Date requireDate(const strictjson::ObjectReader& record, const char* key);
std::vector<float> requireFloats(const strictjson::ObjectReader& record, const char* key);
std::vector<std::string> requireStrings(const strictjson::ObjectReader& record, const char* key);
// Throws strictjson::EncodeError for a value that is not finite.
nlohmann::ordered_json floatsJSON(const std::vector<float>& values, const char* what);

// The layout both files are written in: indented, one key per line, "/" not escaped.
std::string prettyJSON(const nlohmann::ordered_json& value);

// The pool's and the folder list's form: compact, every "/" written as "\/" as the platform's
// encoder does. Throws strictjson::EncodeError for text that is not UTF-8.
std::string compactJSON(const nlohmann::ordered_json& value);
// A date as those files carry it: seconds since 2001-01-01 00:00:00 UTC, a number, kept a second
// inside the clock's ends so it survives the trip back to text.
Date requireReferenceDate(const strictjson::ObjectReader& record, const char* key);
nlohmann::ordered_json referenceDateJSON(Date date, const char* what);
// Unicode simple case folding, for orders that ignore case ("A", "b", "c"). Valid UTF-8 in.
std::string caseFolded(std::string_view text);

}  // namespace tavrel::family
