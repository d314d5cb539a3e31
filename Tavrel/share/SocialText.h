#pragma once
// Text rules of posts, on ICU: whitespace, user-perceived characters, hashtags and the byte
// ranges of rich-text facets. All take and give UTF-8; invalid bytes are first made U+FFFD, so
// byte positions always agree with the text that is sent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrel::share {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view text);
// Without Unicode white space (blanks, tabs, newlines, NBSP, …) at either end.
std::string trimmed(std::string_view text);
// The first `count` user-perceived characters (grapheme clusters).
std::string firstCharacters(std::string_view text, std::size_t count);
// Lower case by Unicode's rules, no locale.
std::string lowercased(std::string_view text);
// The number of user-perceived characters (grapheme clusters).
std::size_t characterCount(std::string_view text);
// `text` followed by `tail`, within `maxCharacters` user-perceived characters and `maxBytes`
// UTF-8 bytes: when the whole is longer, `text` is cut at a character boundary, loses the white
// space before the cut and ends in "…". A cut that would go through a hashtag (as facets() finds
// them) falls before its "#", so every tag left in the text is one the writer wrote whole. None
// when not even "…" and `tail` fit.
std::optional<std::string> fittedText(std::string_view text, std::string_view tail, std::size_t maxCharacters,
                                      std::size_t maxBytes);

// What a tag facet may hold without the "#", as Bluesky's schema allows.
inline constexpr std::size_t kMaxTagCharacters = 64, kMaxTagBytes = 640;

// Tag facets for "#word" runs that start the text or follow white space (a tag over the limits
// above stays plain text), then link facets at the first occurrence of each label; sorted by
// byteStart.
std::vector<nlohmann::json> facets(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& links);

}  // namespace tavrel::share
