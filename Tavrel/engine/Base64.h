#pragma once
// Standard Base64 (RFC 4648 alphabet, padded), as binary data is written in JSON records.
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

std::string base64Encode(std::string_view bytes);
// Strict: the standard alphabet only, length a multiple of 4, padding only at the end, and
// no whitespace; anything else gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tavrel
