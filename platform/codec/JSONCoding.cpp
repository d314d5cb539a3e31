/*
 * Converts clock dates to and from seconds since 2001, and bytes to and from padded Base64. Both
 * date directions shift by the same Unix offset, and the reading direction tests the range in
 * floating point before it casts to clock ticks. One alphabet string serves both Base64
 * directions, since the decoder's reverse table is built from it at compile time.
 */
#include "platform/codec/JSONCoding.h"

#include <array>
#include <cmath>

namespace tavrel::json {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives each byte its 6-bit value, or -1 outside the alphabet. '=' stays -1, so the ordinary
// lookup refuses padding that is not at the end.
constexpr std::array<int, 256> decodeTable() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

}  // namespace

double secondsSinceReferenceDate(Date date) {
    using namespace std::chrono;
    return duration<double>(date.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

namespace {
// Ticks of the clock beyond which a double no longer converts: 2^63 exactly as a double, so
// every double strictly inside it fits the 64-bit count.
constexpr double kClockTickLimit = 9223372036854775808.0;
constexpr double kTicksPerSecond = double(Date::period::den) / double(Date::period::num);
}  // namespace

bool dateInClockRange(double seconds) {
    const double ticks = (seconds + kReferenceDateUnixSeconds) * kTicksPerSecond;
    return ticks > -kClockTickLimit && ticks < kClockTickLimit;  // false for NaN
}

Date dateFromSecondsSinceReferenceDate(double seconds) {
    using namespace std::chrono;
    // NaN is taken first: it fails both range comparisons and would otherwise fall through to
    // Date::min().
    if (std::isnan(seconds))
        return Date(duration_cast<system_clock::duration>(duration<double>(kReferenceDateUnixSeconds)));
    if (!dateInClockRange(seconds)) return seconds > 0 ? Date::max() : Date::min();
    return Date(duration_cast<system_clock::duration>(duration<double>(seconds + kReferenceDateUnixSeconds)));
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero: a lone 0x4D becomes 0x4D0000 and is written "TQ==".
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    static constexpr auto table = decodeTable();
    // Empty text passes this test, skips the loop and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        std::uint32_t n = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const int v = table[static_cast<unsigned char>(text[i + k])];
            if (v < 0) return std::nullopt;
            n |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
        // Bytes are appended before the dropped bits are checked; a refusal discards them all.
        // "TR==" gives n = 0x4D1000, whose low 16 bits are not zero, so it is refused.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
        // Bits the padding drops must be zero, or two texts would decode to the same bytes.
        if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    }
    return out;
}

}  // namespace tavrel::json
