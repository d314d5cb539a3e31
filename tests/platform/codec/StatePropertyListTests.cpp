/*
 * Checks that a flat dictionary of byte strings survives being written as a binary property list
 * and read back, and that other input is refused without a crash. Most tests push text or damaged
 * bytes through the decoder and look at the optional it returns, where an empty optional means
 * refusal. The nested lists are built by hand, byte by byte, so that the decoder meets structures
 * the encoder has no way to produce from a flat dictionary.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/codec/StatePropertyList.h"

namespace tavrel {
namespace {

// The explicit length 4 matters: without it the string would end at its leading NUL. The 0xfe and
// 0xff bytes are not valid UTF-8, so this value cannot travel as text, and the last entry covers
// an empty key with an empty value.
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
    // An empty dictionary is a valid list. Comparing with an empty StateDictionary fails if the
    // decoder returns no value, so the two outcomes stay distinct.
    EXPECT_EQ(decodeStatePropertyList(*encodeStatePropertyList({})), StateDictionary{});
}

TEST(StatePropertyList, ReadsAnXMLDictionaryOfDataAndText) {
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>a</key><data>AAH+/w==</data><key>b</key><string>hi</string></dict></plist>)";
    EXPECT_EQ(decodeStatePropertyList(xml), (StateDictionary{{"a", std::string("\0\x01\xfe\xff", 4)}, {"b", "hi"}}));
}

TEST(StatePropertyList, RefusesListsThatAreNotAFlatDictionary) {
    const char* head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    // Each body is well-formed XML once wrapped, so only its shape can cause the refusal: a top
    // level that is no dictionary, or a value that is neither text nor data.
    for (std::string body :
         {"<array><string>a</string></array>", "<dict><key>a</key><integer>1</integer></dict>",
          "<dict><key>a</key><dict/></dict>", "<dict><key>a</key><array/></dict>", "<string>a</string>"}) {
        EXPECT_FALSE(decodeStatePropertyList(head + body + "</plist>")) << body;
    }
    EXPECT_FALSE(decodeStatePropertyList(""));
    EXPECT_FALSE(decodeStatePropertyList("not a property list"));
    // One byte over the limit.
    EXPECT_FALSE(decodeStatePropertyList(std::string(kMaxStatePropertyListBytes + 1, ' ')));
    // A NUL is refused inside a key, although kState shows that values may hold one.
    EXPECT_FALSE(encodeStatePropertyList({{std::string("a\0b", 3), "x"}}));
}

TEST(StatePropertyList, SurvivesEveryTruncationAndByteFlipOfAValidList) {
    std::string bytes = *encodeStatePropertyList(kState);
    // Every proper prefix must be refused, including the empty one and the one lacking just the
    // final byte.
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decodeStatePropertyList(bytes.substr(0, n))) << n;
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (unsigned char flip : {0x01, 0x80, 0xff}) {
            std::string broken = bytes;
            broken[i] = static_cast<char>(broken[i] ^ flip);
            auto decoded = decodeStatePropertyList(broken);  // may decode to other text; must not crash
            if (decoded) {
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
    // Objects 0 to depth - 1 are the byte 0xA1, an array of one element, followed by a four-byte
    // big-endian reference to object i + 1. The last object, 0xA0, is an empty array that ends the
    // chain.
    for (uint32_t i = 0; i <= depth; ++i) {
        offsets.push_back(static_cast<uint32_t>(b.size()));
        if (i == depth) {
            b += '\xA0';
        } else {
            b += '\xA1';
            for (int k = 3; k >= 0; --k) b += static_cast<char>(((i + 1) >> (8 * k)) & 0xff);
        }
    }
    uint64_t table = b.size();
    for (uint32_t o : offsets)
        for (int k = 3; k >= 0; --k) b += static_cast<char>((o >> (8 * k)) & 0xff);
    std::string trailer(32, '\0');
    // Bytes 6 and 7 of the trailer give the width of table offsets and of object references, both
    // 4 here. The object count follows at byte 8, the top object's index at 16 stays 0, and the
    // table's position goes at 24, all big-endian.
    trailer[6] = 4;
    trailer[7] = 4;
    for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>((uint64_t(depth + 1) >> (8 * (7 - k))) & 0xff);
    for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>((table >> (8 * (7 - k))) & 0xff);
    return b + trailer;
}

TEST(StatePropertyList, RefusesDeeplyNestedListsWithoutParsingThem) {
    std::string deep = deeplyNestedBinaryList(100000);
    // At depth 100000 the list takes 900,045 bytes. It has to fit the size limit, or the refusal
    // below would prove nothing about nesting.
    ASSERT_LE(deep.size(), kMaxStatePropertyListBytes);
    EXPECT_FALSE(decodeStatePropertyList(deep));
    std::string xml = R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key>)";
    for (int i = 0; i < 60000; ++i) xml += "<dict>";
    EXPECT_FALSE(decodeStatePropertyList(xml));
}

}  // namespace
}  // namespace tavrel
