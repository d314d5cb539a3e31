/*
 * Turns ids, dates, texts and number lists into the forms kept in JSON, and back. The require
 * functions read a key through an ObjectReader and throw a DecodeError naming its path when the
 * value does not fit. For ids and ISO dates they rely on parsers that answer with an empty
 * optional, so those can also be used without exceptions. The text helpers work on UTF-8 and keep
 * no state between calls.
 */
#include "Tavrel/family/FamilyCoding.h"

#include <utf8proc.h>

#include <uuid/uuid.h>
#include "platform/codec/JSONCoding.h"

#include <cstdlib>
#include <ctime>
#include <memory>

namespace tavrel::family {

namespace {

// Reads `count` decimal digits at `at`; -1 when any is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // The bounds are not checked here, so the caller settles the size first, as parseISO8601 does.
    // "07" gives 0, then 0 * 10 + 7 = 7.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The defaults describe a bad byte. Its length of 1 lets the loops that add length step past it
// and always reach the end.
struct CodePoint {
    utf8proc_int32_t value = -1;  // -1: not valid UTF-8 at this byte
    std::size_t length = 1;
};

CodePoint decodeAt(std::string_view text, std::size_t at) {
    CodePoint c;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c.value);
    if (n <= 0) {
        c.value = -1;
        return c;
    }
    c.length = static_cast<std::size_t>(n);
    return c;
}

bool isHorizontalSpace(utf8proc_int32_t c) {
    // Category Zs takes in the no-break and ideographic spaces beside the plain one; line breaks
    // are not in it and do not count. The test for c >= 0 keeps a bad byte's -1 out of the lookup.
    return c == '\t' || (c >= 0 && utf8proc_category(c) == UTF8PROC_CATEGORY_ZS);
}

std::string nfc(std::string_view text) {
    const std::string copy(text);  // utf8proc wants a NUL-terminated string
    // utf8proc allocates the result with malloc, hence std::free. Null, as for invalid UTF-8,
    // gives the input back unchanged.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> out(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(copy.c_str())), &std::free);
    return out ? std::string(reinterpret_cast<const char*>(out.get())) : copy;
}

}  // namespace

UUID UUID::random() {
    UUID id;
    uuid_generate_random(id.bytes.data());
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // 32 hex digits and 4 hyphens. The copy supplies the NUL that uuid_parse needs and a
    // string_view does not promise.
    if (text.size() != 36) return std::nullopt;
    const std::string copy(text);
    UUID id;
    if (uuid_parse(copy.c_str(), id.bytes.data()) != 0) return std::nullopt;
    return id;
}

std::string UUID::upperString() const {
    // 36 characters and the closing NUL.
    char text[37];
    uuid_unparse_upper(bytes.data(), text);
    return text;
}

// Dropping the fraction lets a date survive the trip through iso8601 and parseISO8601 unchanged.
Date nowWholeSeconds() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string iso8601(Date date) {
    // floor goes to the earlier second before 1970 too: half a second before the epoch becomes -1
    // and is written 1969-12-31T23:59:59Z.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc)) return "1970-01-01T00:00:00Z";
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<Date> parseISO8601(std::string_view text) {
    // 20 characters end in Z, 25 in an offset such as +02:00. This must come first, since the
    // fixed positions below are read without further checks.
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // The lower bounds also catch the -1 that digits returns for a non-digit. A leap second, 60,
    // is refused.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    long offset = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':' || oh < 0 || oh > 23 || om < 0 || om > 59)
            return std::nullopt;
        // The offset is later taken away from the local time: 12:00:00+02:00 gives 7200 and ends
        // as 10:00 UTC, while a negative offset moves the time forward.
        offset = (text[19] == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const std::time_t seconds = ::timegm(&fields);
    // timegm normalises "February 30" into March; such a date is not a date.
    if (fields.tm_mday != day || fields.tm_mon != month - 1) return std::nullopt;
    // The clock counts nanoseconds in 64 bits: years before 1678 or after 2261 do not fit.
    using namespace std::chrono;
    // One day short of the clock's range, in whole seconds. It is compared before from_time_t,
    // whose conversion to the clock's finer ticks could overflow.
    const long long limit = duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 86400;
    const long long utc = static_cast<long long>(seconds) - offset;
    if (utc > limit || utc < -limit) return std::nullopt;
    return system_clock::from_time_t(static_cast<std::time_t>(utc));
}

std::string validUTF8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decodeAt(text, at);
        // Each undecodable byte becomes its own U+FFFD, so two in a row give two marks. The mark
        // takes three bytes, so the result can outgrow the reserved size.
        if (c.value < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

std::string trimHorizontalSpace(std::string_view text) {
    std::size_t begin = 0, end = 0;  // the kept bytes: [begin, end)
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decodeAt(text, at);
        // end moves on with each character that is not a space, so inner spaces stay: in "  a b "
        // begin is 2 and end goes to 3, then 5, which leaves "a b". A bad byte counts as text and
        // is kept.
        if (!isHorizontalSpace(c.value)) {
            if (!seen) begin = at;
            seen = true;
            end = at + c.length;
        }
        at += c.length;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

// Equal bytes need no normalising. Otherwise an accented letter written as one code point equals
// the same letter with a combining accent; case still matters.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

UUID requireUUID(const strictjson::ObjectReader& record, const char* key) {
    const std::string text = record.requireString(key);
    if (auto id = UUID::parse(text)) return *id;
    throw strictjson::DecodeError(record.pathOf(key) + ": expected a UUID");
}

Date requireDate(const strictjson::ObjectReader& record, const char* key) {
    const std::string text = record.requireString(key);
    if (auto date = parseISO8601(text)) return *date;
    throw strictjson::DecodeError(record.pathOf(key) + ": expected an ISO-8601 date with whole seconds");
}

std::vector<float> requireFloats(const strictjson::ObjectReader& record, const char* key) {
    const nlohmann::json& array = record.required(key);
    const std::string path = record.pathOf(key);
    if (!array.is_array()) throw strictjson::DecodeError(path + ": expected an array");
    std::vector<float> values;
    values.reserve(array.size());
    // The path passed on is the array's own, without an index, so an error about one element names
    // the whole array.
    for (const auto& value : array) values.push_back(strictjson::toFloat(value, path));
    return values;
}

std::vector<std::string> requireStrings(const strictjson::ObjectReader& record, const char* key) {
    const nlohmann::json& array = record.required(key);
    const std::string path = record.pathOf(key);
    if (!array.is_array()) throw strictjson::DecodeError(path + ": expected an array");
    std::vector<std::string> values;
    values.reserve(array.size());
    for (const auto& value : array) values.push_back(strictjson::toString(value, path));
    return values;
}

nlohmann::ordered_json floatsJSON(const std::vector<float>& values, const char* what) {
    auto array = nlohmann::ordered_json::array();
    for (float value : values) array.push_back(strictjson::floatJSON(value, what).get<double>());
    return array;
}

std::string prettyJSON(const nlohmann::ordered_json& value) {
    // Titles are made valid before they get here; replacing is the backstop that keeps one
    // stray byte from making the whole file unwritable.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compactJSON(const nlohmann::ordered_json& value) {
    std::string text;
    try {
        // The -1 leaves out line breaks and indentation. Here invalid UTF-8 throws, where
        // prettyJSON replaces it, and the library's error is turned into an EncodeError for the
        // caller.
        text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error& e) {
        throw strictjson::EncodeError(e.what());
    }
    // Outside strings JSON has no "/", so every one is inside a string.
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // JSON allows this escape, so a/b is written as a\/b and reads back as the same text.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

Date requireReferenceDate(const strictjson::ObjectReader& record, const char* key) {
    const double seconds = record.requireDouble(key);
    // Tested a second to either side, which keeps a margin for the conversion: a date right at the
    // end of the range is refused.
    if (!json::dateInClockRange(seconds - 1) || !json::dateInClockRange(seconds + 1))
        throw strictjson::DecodeError(record.pathOf(key) + ": date out of range");
    return json::dateFromSecondsSinceReferenceDate(seconds);
}

nlohmann::ordered_json referenceDateJSON(Date date, const char* what) {
    return strictjson::doubleJSON(json::secondsSinceReferenceDate(date), what);
}

std::string caseFolded(std::string_view text) {
    const std::string copy(text);
    utf8proc_uint8_t* folded = nullptr;
    // With NULLTERM the length is ignored and reading stops at the NUL, hence the 0. Folding is
    // for comparing, not for display: "Straße" becomes "strasse". Composed and decomposed accents
    // stay different, as no normalising is asked for.
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(copy.c_str()), 0, &folded,
                                            static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_CASEFOLD));
    // On failure utf8proc_map leaves no buffer behind, so there is nothing to free. On success the
    // buffer belongs to the caller and is freed once copied.
    if (n < 0) return copy;
    std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
    std::free(folded);
    return out;
}

}  // namespace tavrel::family
