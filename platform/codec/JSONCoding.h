#pragma once
// How the family's JSON records carry dates and bytes, the same way the sibling apps write
// them: a date is a number of seconds since 2001-01-01 00:00:00 UTC, bytes are one standard
// Base64 string with padding.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::json {

using Date = std::chrono::system_clock::time_point;

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

double secondsSinceReferenceDate(Date date);
// True when the clock can hold the date: about ±292 years around 1970 (nanoseconds in 64 bits).
bool dateInClockRange(double secondsSinceReferenceDate);
// A date outside the clock's range saturates at its end; NaN gives the reference date.
Date dateFromSecondsSinceReferenceDate(double seconds);

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: the standard alphabet, padded to a multiple of four, no whitespace, zero bits
// where the padding leaves some. None for anything else.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tavrel::json
