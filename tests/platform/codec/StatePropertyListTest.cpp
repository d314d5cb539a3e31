/*
 * Checks how a flat dictionary of byte strings is saved as a binary property list and read back
 * from binary or XML. Round trips cover ordinary use, while the larger part feeds the decoder
 * damaged, oversized, wrongly shaped or deeply nested input that it must refuse without crashing.
 * Two helpers assemble binary lists byte by byte, for content that the encoder would not produce.
 * Decoding gives an empty optional for a refusal, which differs from an empty dictionary.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/codec/StatePropertyList.h"

namespace tavrel {
namespace {

// The first value holds a NUL and bytes that are not UTF-8, so its length is given explicitly; the
// literal alone would end at the NUL.
const StateDictionary kState{
    {"http://lv2plug.in/ns/ext/state#blob", std::string("\0\x01\xfe\xff", 4)},
    {"urn:example:gain", "0.5"},
    {"", ""},
};

TEST(StatePropertyList, RoundTripsThroughABinaryList) {
    auto bytes = encodeStatePropertyList(kState);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->substr(0, 8), "bplist00");
    EXPECT_EQ(decodeStatePropertyList(*bytes), kState);
    EXPECT_EQ(decodeStatePropertyList(*encodeStatePropertyList({})), StateDictionary{});
}

TEST(StatePropertyList, ReadsAnXMLDictionaryOfDataAndText) {
    // The base64 data stands for the bytes 00 01 fe ff. Data and text both arrive as plain byte
    // strings.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>a</key><data>AAH+/w==</data><key>b</key><string>hi</string></dict></plist>)";
    EXPECT_EQ(decodeStatePropertyList(xml), (StateDictionary{{"a", std::string("\0\x01\xfe\xff", 4)}, {"b", "hi"}}));
}

TEST(StatePropertyList, RefusesListsThatAreNotAFlatDictionary) {
    const char* head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    // Each body is well-formed, so the refusal has to come from its shape: a root that is not a
    // dictionary, or a value that is neither data nor text.
    for (std::string body :
         {"<array><string>a</string></array>", "<dict><key>a</key><integer>1</integer></dict>",
          "<dict><key>a</key><dict/></dict>", "<dict><key>a</key><array/></dict>", "<string>a</string>"}) {
        EXPECT_FALSE(decodeStatePropertyList(head + body + "</plist>")) << body;
    }
    EXPECT_FALSE(decodeStatePropertyList(""));
    EXPECT_FALSE(decodeStatePropertyList("not a property list"));
    EXPECT_FALSE(decodeStatePropertyList(std::string(kMaxStatePropertyListBytes + 1, ' ')));
    EXPECT_FALSE(encodeStatePropertyList({{std::string("a\0b", 3), "x"}}));
}

TEST(StatePropertyList, SurvivesEveryTruncationAndByteFlipOfAValidList) {
    std::string bytes = *encodeStatePropertyList(kState);
    // The trailer that locates everything else is the last 32 bytes of a binary list, so every
    // shorter prefix has lost its proper end.
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decodeStatePropertyList(bytes.substr(0, n))) << n;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte is tried with its lowest bit, its highest bit and all its bits inverted.
        for (unsigned char flip : {0x01, 0x80, 0xff}) {
            std::string broken = bytes;
            broken[i] = static_cast<char>(broken[i] ^ flip);
            auto decoded = decodeStatePropertyList(broken);  // may decode to other text; must not crash
            if (decoded) {
                // Damage may make two keys equal and so lose an entry, but it must not add one.
                EXPECT_LE(decoded->size(), kState.size());
            }
        }
    }
}

// A binary list of `depth` nested one-element arrays: small, and deep enough to overflow a
// recursive parser's stack.
std::string deeplyNestedBinaryList(uint32_t depth) {
    std::string b = "bplist00";
    std::vector<uint32_t> offsets;
    // Object i is an array (0xA1) whose one element is object i + 1, named by a four-byte
    // big-endian reference; the last is an empty array (0xA0). With depth 2 the objects start at
    // 8, 13 and 18, and the offset table at 19.
    for (uint32_t i = 0; i <= depth; ++i) {
        offsets.push_back(static_cast<uint32_t>(b.size()));
        if (i == depth) {
            b += '\xA0';
        } else {
            b += '\xA1';
            for (int k = 3; k >= 0; --k) b += static_cast<char>(((i + 1) >> (8 * k)) & 0xff);
        }
    }
    // Taken before the offsets are appended, because the trailer must point at where the table
    // begins.
    uint64_t table = b.size();
    for (uint32_t o : offsets)
        for (int k = 3; k >= 0; --k) b += static_cast<char>((o >> (8 * k)) & 0xff);
    std::string trailer(32, '\0');
    // The trailer gives the width of an offset and of a reference, four bytes each, then the
    // object count and the table's position as big-endian 64-bit numbers. The index of the top
    // object stays 0, the outermost array.
    trailer[6] = 4;
    trailer[7] = 4;
    for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>((uint64_t(depth + 1) >> (8 * (7 - k))) & 0xff);
    for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>((table >> (8 * (7 - k))) & 0xff);
    return b + trailer;
}

// A binary list of one dictionary holding one key object and one value object, given as their
// raw bytes (marker first).
std::string oneEntryBinaryList(const std::string& key, const std::string& value) {
    // 0xD1 is a dictionary of one entry, followed by the references to key 1 and value 2. It fills
    // bytes 8 to 10, so the key starts at 11 and the value right after it.
    std::string b = std::string("bplist00") + "\xD1\x01\x02" + key + value;
    const std::string offsets{8, 11, static_cast<char>(11 + key.size())};
    // Offsets and the table position take one byte each, so header, dictionary, key and value
    // together must stay below 256 bytes.
    const auto table = static_cast<char>(b.size());
    std::string trailer(32, '\0');
    trailer[6] = trailer[7] = 1;
    trailer[15] = 3;  // objects
    trailer[31] = table;
    return b + offsets + trailer;
}

// Keys that libplist would assert on (killing the process), cut short, or pass on as text that is
// not UTF-8 and so changes when the state is saved again.
TEST(StatePropertyList, RefusesKeysThatWouldNotComeBackAsWritten) {
    const std::string data = "\x41x";  // one byte of data
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>)";
    const std::string tail = "</key><data>eA==</data></dict></plist>";
    // In the binary keys the first byte gives the type in its high half and the length in its low
    // half: 0x52 is two ASCII characters, 0x62 two UTF-16 units. A low half of f means the length
    // follows, here 0x7f units with a single one present. The values are all valid, so only the
    // key can cause the refusal.
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"UTF-16 key holding U+0000", oneEntryBinaryList(std::string("\x62\x00\x61\x00\x00", 5), data)},
        {"ASCII key holding NUL", oneEntryBinaryList(std::string("\x52\x61\x00", 3), data)},
        {"ASCII key with a byte past 0x7F", oneEntryBinaryList("\x52\x61\xff", data)},
        {"UTF-16 key with a lone high surrogate", oneEntryBinaryList(std::string("\x61\xd8\x00", 3), data)},
        {"UTF-16 key with a lone low surrogate", oneEntryBinaryList(std::string("\x62\xdc\x00\x00\x61", 5), data)},
        {"UTF-16 key longer than the list", oneEntryBinaryList(std::string("\x6f\x10\x7f\x00\x61", 5), data)},
        {"XML key with an overlong NUL", head + "a\xc0\x80" + tail},
        {"XML key with a surrogate reference", head + "&#xD800;" + tail},
        {"XML key with a NUL reference", head + "a&#0;" + tail},
        {"XML key with a NUL byte", head + std::string("a\0", 2) + tail},
        {"XML key that is not UTF-8", head + "a\xff" + tail},
    };
    // 8 bytes of header, 3 of dictionary, 5 of key, 2 of value, 3 offsets and 32 of trailer make
    // 53. The case has to stay first in the table for this check.
    ASSERT_EQ(cases[0].list.size(), 53u);  // the list as found by the fuzzer
    for (const auto& c : cases) EXPECT_EQ(decodeStatePropertyList(c.list), std::nullopt) << c.what;

    EXPECT_FALSE(encodeStatePropertyList({{std::string("a\0b", 3), "x"}}));
    EXPECT_FALSE(encodeStatePropertyList({{"a\xff", "x"}}));
}

TEST(StatePropertyList, KeepsTextValuesAndKeysBeyondASCII) {
    // A UTF-16 text value holding U+0000 keeps its bytes (values are bytes to us).
    EXPECT_EQ(decodeStatePropertyList(oneEntryBinaryList("\x51k", std::string("\x62\x00\x61\x00\x00", 5))),
              (StateDictionary{{"k", std::string("a\0", 2)}}));
    // In UTF-16 this is D83C DFB8, the four bytes after the 0x62 marker in the next check; the
    // decoder must join them into one character of four UTF-8 bytes.
    const std::string pair = "\xf0\x9f\x8e\xb8";  // U+1F3B8, a surrogate pair in UTF-16
    EXPECT_EQ(decodeStatePropertyList(oneEntryBinaryList("\x62\xd8\x3c\xdf\xb8", "\x41x")),
              (StateDictionary{{pair, "x"}}));
    const StateDictionary unicode{{"n\xc3\xa4me " + pair, "x"}, {"name", "y"}};
    EXPECT_EQ(decodeStatePropertyList(*encodeStatePropertyList(unicode)), unicode);
    EXPECT_EQ(decodeStatePropertyList(R"(<?xml version="1.0"?><plist version="1.0"><dict><key>&#x41;&#233;</key>)"
                                      "<string>&#66;</string></dict></plist>"),
              (StateDictionary{{"A\xc3\xa9", "B"}}));
}

TEST(StatePropertyList, RefusesDeeplyNestedListsWithoutParsingThem) {
    std::string deep = deeplyNestedBinaryList(100000);
    // The list comes to 900045 bytes. Were it over the limit, it would be refused for its size and
    // the nesting would go untested.
    ASSERT_LE(deep.size(), kMaxStatePropertyListBytes);
    EXPECT_FALSE(decodeStatePropertyList(deep));
    std::string xml = R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key>)";
    // The tags are never closed, so the text is invalid in any case; what counts is that it is
    // refused without using up the stack.
    for (int i = 0; i < 60000; ++i) xml += "<dict>";
    EXPECT_FALSE(decodeStatePropertyList(xml));
}

}  // namespace
}  // namespace tavrel
