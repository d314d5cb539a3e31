/*
 * Turns text into a form fit for a URL or a message. Both public encoders share one loop and
 * differ only in the test that says which bytes stay as they are. The sanitizer instead steps
 * through its input by UTF-8 lead byte, dropping control characters and stopping at a character
 * limit.
 */
#include "platform/net/UrlText.h"

namespace tavrel::net {
namespace {

bool isAlphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

template <typename Keep>
std::string percentEncode(std::string_view text, Keep keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four: a space, 0x20, gives %20, and a two-byte
            // character such as C3 A9 gives %C3%A9.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string percentEncodeUnreserved(std::string_view text) {
    return percentEncode(
        text, [](unsigned char c) { return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

std::string percentEncodeAlphanumeric(std::string_view text) { return percentEncode(text, isAlphanumeric); }

std::string sanitizedServerText(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is shortened to what is left, which keeps the
        // read of text[i + 1] below in range.
        length = std::min(length, text.size() - i);
        const bool c0 = lead < 0x20 || lead == 0x7F;
        // C1 controls, U+0080 to U+009F, are 0xC2 0x80..0x9F in UTF-8.
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (!c0 && !c1) {
            // Tested only for a character about to be kept, so dropped controls do not count: a,
            // line feed, b with a limit of 2 gives ab.
            if (chars == maxChars) break;
            out.append(text.substr(i, length));
            ++chars;
        }
        i += length;
    }
    return out;
}

}  // namespace tavrel::net
