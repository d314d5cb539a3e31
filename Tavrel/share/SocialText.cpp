#include "Tavrel/share/SocialText.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cassert>

namespace tavrel::share {
namespace {

std::u16string toUTF16(std::string_view text) {
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                         &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

std::string toUTF8(std::u16string_view text) {
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                       &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

// utf8Offsets[i] = UTF-8 length of the first i UTF-16 units (for i at code point boundaries).
std::vector<size_t> utf8Offsets(std::u16string_view text) {
    std::vector<size_t> offsets(text.size() + 1, 0);
    size_t bytes = 0;
    for (size_t i = 0; i < text.size();) {
        offsets[i] = bytes;
        UChar32 c;
        size_t next = i;
        U16_NEXT(text.data(), next, text.size(), c);
        bytes += size_t(U8_LENGTH(c));
        for (size_t j = i + 1; j < next; ++j) offsets[j] = bytes;
        i = next;
    }
    offsets[text.size()] = bytes;
    return offsets;
}

// UTF-16 ranges of the "#word" runs that may become tag facets: a number sign and the longest
// run of letters, digits and underscores after it, at the start of the text or after white
// space. A run glued to a preceding character is no tag; the search goes on after it either way.
std::vector<std::pair<int32_t, int32_t>> hashtagRanges(std::u16string_view wide) {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* tags = uregex_openC("#[\\p{L}\\p{N}_]+", 0, nullptr, &status);
    assert(U_SUCCESS(status) && "the hashtag pattern must compile");
    uregex_setText(tags, wide.data(), int32_t(wide.size()), &status);
    while (U_SUCCESS(status) && uregex_findNext(tags, &status)) {
        const int32_t start = uregex_start(tags, 0, &status);
        const int32_t end = uregex_end(tags, 0, &status);
        if (U_FAILURE(status)) break;
        bool startsWord = start == 0;
        if (!startsWord) {
            int32_t before = start;
            UChar32 c;
            U16_PREV(wide.data(), 0, before, c);
            startsWord = u_isUWhiteSpace(c);
        }
        if (startsWord) ranges.emplace_back(start, end);
    }
    uregex_close(tags);
    return ranges;
}

nlohmann::json facet(size_t start, size_t end, nlohmann::json feature) {
    return {{"index", {{"byteStart", start}, {"byteEnd", end}}}, {"features", nlohmann::json::array({feature})}};
}

}  // namespace

std::string validUTF8(std::string_view text) { return toUTF8(toUTF16(text)); }

std::string trimmed(std::string_view text) {
    const std::string valid = validUTF8(text);
    int32_t begin = 0, end = int32_t(valid.size());
    while (begin < end) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(valid.data(), next, end, c);
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(valid.data(), begin, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return valid.substr(size_t(begin), size_t(end - begin));
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    const std::u16string wide = toUTF16(text);
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", wide.data(), int32_t(wide.size()), &status);
    if (U_FAILURE(status)) return toUTF8(wide);
    int32_t cut = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t next = ubrk_next(breaks);
        if (next == UBRK_DONE) {
            cut = int32_t(wide.size());
            break;
        }
        cut = next;
    }
    ubrk_close(breaks);
    return toUTF8(std::u16string_view(wide).substr(0, size_t(cut)));
}

namespace {
// UTF-16 offsets of every character boundary of `wide`, 0 and its length included.
std::vector<int32_t> characterBoundaries(std::u16string_view wide) {
    std::vector<int32_t> bounds{0};
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", wide.data(), int32_t(wide.size()), &status);
    if (U_FAILURE(status)) {
        // No break rules: every code unit stands alone, which only ever overcounts.
        for (size_t i = 1; i <= wide.size(); ++i) bounds.push_back(int32_t(i));
        return bounds;
    }
    for (int32_t next = ubrk_next(breaks); next != UBRK_DONE; next = ubrk_next(breaks)) bounds.push_back(next);
    ubrk_close(breaks);
    return bounds;
}
}  // namespace

std::size_t characterCount(std::string_view text) { return characterBoundaries(toUTF16(text)).size() - 1; }

std::optional<std::string> fittedText(std::string_view text, std::string_view tail, std::size_t maxCharacters,
                                      std::size_t maxBytes) {
    auto fits = [&](const std::string& s) { return s.size() <= maxBytes && characterCount(s) <= maxCharacters; };
    const std::string valid = validUTF8(text), validTail = validUTF8(tail);
    if (fits(valid + validTail)) return valid + validTail;
    static const std::string kEllipsis = "\xe2\x80\xa6";
    const std::u16string wide = toUTF16(valid);
    const std::vector<int32_t> bounds = characterBoundaries(wide);
    const std::vector<size_t> bytes = utf8Offsets(wide);
    // A cut never goes through a hashtag: its first letters would read, and link, as a tag the
    // writer never wrote. The cut moves before the "#" instead.
    const std::vector<std::pair<int32_t, int32_t>> tags = hashtagRanges(wide);
    auto splitsTag = [&](int32_t cut) {
        return std::any_of(tags.begin(), tags.end(),
                           [cut](const auto& tag) { return tag.first < cut && cut < tag.second; });
    };
    // Longest first; the counts are taken on the joined text, since a cut can change how the
    // characters next to it cluster.
    for (size_t keep = std::min(bounds.size() - 1, maxCharacters);; --keep) {
        if (keep > 0 && splitsTag(bounds[keep])) continue;
        const size_t prefixBytes = bytes[size_t(bounds[keep])];
        if (prefixBytes + kEllipsis.size() + validTail.size() <= maxBytes) {
            const std::string candidate = trimmed(valid.substr(0, prefixBytes)) + kEllipsis + validTail;
            if (fits(candidate)) return candidate;
        }
        if (keep == 0) return std::nullopt;
    }
}

std::string lowercased(std::string_view text) {
    const std::u16string wide = toUTF16(text);
    std::u16string out(wide.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(out.data(), int32_t(out.size()), wide.data(), int32_t(wide.size()), "", &status);
    if (U_FAILURE(status)) return toUTF8(wide);
    out.resize(size_t(length));
    return toUTF8(out);
}

std::vector<nlohmann::json> facets(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& links) {
    std::vector<nlohmann::json> out;
    const std::string valid = validUTF8(text);
    const std::u16string wide = toUTF16(valid);
    const std::vector<size_t> offsets = utf8Offsets(wide);

    // 1. Hashtags.
    for (const auto& [start, end] : hashtagRanges(wide)) {
        const size_t byteStart = offsets[size_t(start)], byteEnd = offsets[size_t(end)];
        // The server refuses the whole post over one long tag; the words stay, unlinked.
        if (byteEnd - byteStart - 1 > kMaxTagBytes ||
            characterCount(valid.substr(byteStart + 1, byteEnd - byteStart - 1)) > kMaxTagCharacters)
            continue;
        out.push_back(facet(
            byteStart, byteEnd,
            {{"$type", "app.bsky.richtext.facet#tag"}, {"tag", valid.substr(byteStart + 1, byteEnd - byteStart - 1)}}));
    }

    // 2. Links, at the first occurrence of each label.
    for (const auto& [label, uri] : links) {
        if (label.empty()) continue;
        const size_t at = valid.find(label);
        if (at == std::string::npos) continue;
        out.push_back(facet(at, at + label.size(), {{"$type", "app.bsky.richtext.facet#link"}, {"uri", uri}}));
    }

    // 3. In text order.
    std::stable_sort(out.begin(), out.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return a["index"]["byteStart"].get<size_t>() < b["index"]["byteStart"].get<size_t>();
    });
    return out;
}

}  // namespace tavrel::share
