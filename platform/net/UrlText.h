#pragma once
// Text rules for building URLs from values we do not control.
#include <string>
#include <string_view>

namespace tavrel::net {

// Every byte but the RFC 3986 unreserved set (ALPHA DIGIT - . _ ~) becomes %XX: safe as one
// query value or one path segment.
std::string percentEncodeUnreserved(std::string_view text);
// Every byte but ASCII letters and digits becomes %XX.
std::string percentEncodeAlphanumeric(std::string_view text);
// A server's words fit for a message: control characters removed, at most `maxChars` code points.
std::string sanitizedServerText(std::string_view text, std::size_t maxChars = 300);

}  // namespace tavrel::net
