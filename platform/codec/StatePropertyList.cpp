#include "platform/codec/StatePropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <plist/plist.h>

#include "platform/codec/UTF8.h"

namespace tavrel {
namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// [SECTION] Shape checks run before libplist sees foreign bytes: its parsers recurse once per
// nesting level and a deeply nested list overflows the stack, while a state dictionary is flat.
// Keys are checked too: libplist asserts (and kills the process) when a key holds U+0000, cuts
// a key at a NUL byte, and passes on text that is not UTF-8, which the next save changes.

uint64_t readBigEndian(const unsigned char* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Object kinds by the high nibble of an object's marker byte.
constexpr unsigned kMarkerInt = 0x1, kMarkerData = 0x4, kMarkerASCII = 0x5, kMarkerUTF16 = 0x6, kMarkerDict = 0xD;

// The element count of the object whose marker is at `p`: the marker's low nibble, or an integer
// object after it when the nibble is 0xF. Moves `p` past the marker and the count.
bool readCount(const unsigned char*& p, const unsigned char* end, uint64_t& count) {
    count = *p++ & 0x0F;
    if (count != 0x0F) return true;
    if (p >= end || (*p >> 4) != kMarkerInt || (*p & 0x0F) > 3) return false;
    size_t width = size_t(1) << (*p & 0x0F);
    if (static_cast<size_t>(end - p - 1) < width) return false;
    count = readBigEndian(p + 1, width);
    p += 1 + width;
    return true;
}

// A key object: ASCII without NUL or bytes past 0x7F, or UTF-16 without U+0000 or an unpaired
// surrogate, lying wholly before `end`.
bool isAcceptableBinaryKey(const unsigned char* object, const unsigned char* end) {
    const unsigned kind = *object >> 4;
    const unsigned char* p = object;
    uint64_t count = 0;
    if (!readCount(p, end, count)) return false;
    const uint64_t available = static_cast<uint64_t>(end - p);
    if (kind == kMarkerASCII) {
        if (count > available) return false;
        for (uint64_t i = 0; i < count; ++i)
            if (p[i] == 0 || p[i] > 0x7F) return false;
        return true;
    }
    if (count > available / 2) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const auto unit = static_cast<uint16_t>(readBigEndian(p + 2 * i, 2));
        if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == count) return false;
            const auto low = static_cast<uint16_t>(readBigEndian(p + 2 * (i + 1), 2));
            if (low < 0xDC00 || low > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

bool isFlatBinaryDictionary(std::string_view bytes) {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer || bytes.substr(0, kHeader) != "bplist00") return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* trailer = data + bytes.size() - kTrailer;
    size_t offsetSize = trailer[6], refSize = trailer[7];
    uint64_t objectCount = readBigEndian(trailer + 8, 8);
    uint64_t topObject = readBigEndian(trailer + 16, 8);
    uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    uint64_t objectsEnd = bytes.size() - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (objectCount == 0 || topObject >= objectCount || tableOffset < kHeader || tableOffset > objectsEnd) return false;
    if (objectCount > (objectsEnd - tableOffset) / offsetSize) return false;

    auto objectAt = [&](uint64_t index) -> const unsigned char* {
        uint64_t offset = readBigEndian(data + tableOffset + index * offsetSize, offsetSize);
        return offset >= kHeader && offset < tableOffset ? data + offset : nullptr;
    };
    const unsigned char* root = objectAt(topObject);
    if (!root || (*root >> 4) != kMarkerDict) return false;
    const unsigned char* end = data + tableOffset;
    const unsigned char* p = root;
    uint64_t count = 0;
    if (!readCount(p, end, count)) return false;
    if (count > static_cast<uint64_t>(end - p) / (2 * refSize)) return false;
    for (uint64_t i = 0; i < 2 * count; ++i) {
        uint64_t ref = readBigEndian(p + i * refSize, refSize);
        const unsigned char* object = ref < objectCount ? objectAt(ref) : nullptr;
        if (!object) return false;
        unsigned kind = *object >> 4;
        bool isKey = i < count;
        bool text = kind == kMarkerASCII || kind == kMarkerUTF16;
        if (isKey ? !text : !(text || kind == kMarkerData)) return false;
        if (isKey && !isAcceptableBinaryKey(object, end)) return false;
    }
    return true;
}

// A character reference ("&#65;", "&#x41;") at `at`, which must name a scalar value other than
// U+0000; libplist turns "&#xD800;" into bytes that are not UTF-8.
bool isAcceptableCharacterReference(std::string_view text, size_t at) {
    size_t p = at + 2;
    const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
    if (hex) ++p;
    uint32_t value = 0;
    size_t digits = 0;
    for (; p < text.size() && text[p] != ';'; ++p, ++digits) {
        const char c = text[p];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digits >= 8) return false;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    return digits > 0 && p < text.size() && value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// An XML list whose only container is the root dictionary, in well-formed UTF-8 without NUL (an
// overlong NUL inside a key would reach libplist's assertion).
bool isFlatXMLDictionary(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '<') return false;
    if (text.find('\0') != std::string_view::npos || !isValidUTF8(text)) return false;
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2))
        if (!isAcceptableCharacterReference(text, at)) return false;
    size_t dict = text.find("<dict");
    return dict != std::string_view::npos && text.find("<dict", dict + 1) == std::string_view::npos &&
           text.find("<array") == std::string_view::npos;
}

// libplist keeps keys as C strings in UTF-8: anything else would not come back as written.
bool isAcceptableKey(std::string_view key) { return key.find('\0') == std::string_view::npos && isValidUTF8(key); }

}  // namespace

std::optional<std::string> encodeStatePropertyList(const StateDictionary& state) {
    PlistPtr dict(plist_new_dict());
    for (const auto& [key, value] : state) {
        if (!isAcceptableKey(key)) return std::nullopt;
        plist_dict_set_item(dict.get(), key.c_str(), plist_new_data(value.data(), value.size()));
    }
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bin, &length);
    if (!bin) return std::nullopt;
    std::string out(bin, length);
    plist_to_bin_free(bin);
    if (out.size() > kMaxStatePropertyListBytes) return std::nullopt;
    return out;
}

std::optional<StateDictionary> decodeStatePropertyList(std::string_view bytes) {
    if (bytes.size() > kMaxStatePropertyListBytes) return std::nullopt;
    bool binary = bytes.substr(0, 6) == "bplist";
    if (binary ? !isFlatBinaryDictionary(bytes) : !isFlatXMLDictionary(bytes)) return std::nullopt;

    plist_t parsed = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (binary)
        plist_from_bin(bytes.data(), length, &parsed);
    else
        plist_from_xml(bytes.data(), length, &parsed);
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

    StateDictionary state;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root.get(), &it);
    std::unique_ptr<void, decltype(&std::free)> iterOwner(it, &std::free);
    for (;;) {
        char* rawKey = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root.get(), it, &rawKey, &node);
        if (!rawKey) break;
        std::string key(rawKey);
        std::free(rawKey);
        if (!isAcceptableKey(key)) return std::nullopt;
        switch (plist_get_node_type(node)) {
            case PLIST_DATA: {
                char* value = nullptr;
                uint64_t size = 0;
                plist_get_data_val(node, &value, &size);
                state[key] = value ? std::string(value, size) : std::string();
                std::free(value);
                break;
            }
            case PLIST_STRING: {
                // By pointer and length: the copying getter asserts on a text holding U+0000.
                uint64_t size = 0;
                const char* value = plist_get_string_ptr(node, &size);
                state[key] = value ? std::string(value, size) : std::string();
                break;
            }
            default: return std::nullopt;
        }
    }
    return state;
}

}  // namespace tavrel
