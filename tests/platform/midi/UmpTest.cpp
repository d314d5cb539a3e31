/*
 * Checks both directions of the UMP code with no MIDI system behind it: cutting packets of 32-bit
 * words into messages, and turning MIDI 1.0 bytes into such packets. Small helpers collect what
 * the callbacks deliver into plain vectors, so a case is one comparison of values. The writer's
 * output is read back through the same walk that the first tests check, so a broken walk also
 * shows up as failures in the writer's tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/midi/UMP.h"

using namespace tavrel::midi;

namespace {

std::vector<std::vector<uint32_t>> walk(const std::vector<MIDIEventPacket>& packets) {
    MIDIEventList list;
    list.numPackets = static_cast<uint32_t>(packets.size());
    list.packets = packets.data();
    std::vector<std::vector<uint32_t>> messages;
    forEachUMPMessage(list, [&](const uint32_t* words, uint32_t n) { messages.emplace_back(words, words + n); });
    return messages;
}

// claimedCount lets a case give a packet a false length; its default, ~0u, stands for the real
// number of words. The copy is not bounded, so pass no more words than p.words holds.
MIDIEventPacket packet(std::vector<uint32_t> words, uint32_t claimedCount = ~0u) {
    MIDIEventPacket p;
    for (size_t i = 0; i < words.size(); ++i) p.words[i] = words[i];
    p.wordCount = claimedCount == ~0u ? static_cast<uint32_t>(words.size()) : claimedCount;
    return p;
}

std::vector<uint32_t> convert(std::vector<uint8_t> bytes) {
    UMPWriter writer;
    std::vector<uint32_t> words;
    writer.convert(bytes.data(), bytes.size(), [&](const MIDIEventList& list) {
        forEachUMPMessage(list, [&](const uint32_t* w, uint32_t n) { words.insert(words.end(), w, w + n); });
    });
    return words;
}

}  // namespace

TEST(UMPWalk, StepsOverEveryWordOfAMultiWordMessage) {
    // A MIDI 2.0 note on (type 4, two words) whose second word looks like a type-2 note on.
    const uint32_t lookalike = 0x20903C64;
    // The top four bits of a first word give the type and so the length: types 4 and 3 take two
    // words, 2 and 1 take one. These six words are therefore four messages.
    const auto messages = walk({packet({0x40903C00, lookalike, 0x20803C00, 0x10F80000, 0x30160102, 0x03040506})});
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], (std::vector<uint32_t>{0x40903C00, lookalike}));
    EXPECT_EQ(messages[1], (std::vector<uint32_t>{0x20803C00}));
    EXPECT_EQ(messages[2], (std::vector<uint32_t>{0x10F80000}));
    EXPECT_EQ(messages[3].size(), 2u);
}

TEST(UMPWalk, NeverReadsPastItsPacket) {
    // The last message claims four words (type 0xF) but only one is left: the walk ends there,
    // and a word count beyond the array is held to the array.
    EXPECT_EQ(walk({packet({0x20903C64, 0xF0000000})}).size(), 1u);
    EXPECT_EQ(walk({packet({0x20903C64}, 1000)}).size(), kMaxPacketWords);  // zero words are type-0 messages
    // A two-word message cut to one word is dropped whole, not delivered in part.
    EXPECT_TRUE(walk({packet({0x40903C00}, 1)}).empty());
    EXPECT_EQ(walk({packet({0x20903C64}), packet({0x20803C00})}).size(), 2u);
}

TEST(UMPWriter, TranslatesByteMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> words;
    };
    // A sysex message carries up to six data bytes. Seven bytes thus give 0x3016 (start, six
    // bytes) and 0x3031 (end, one byte), with unused bytes left zero.
    const std::vector<Case> cases = {
        {"note on", {0x93, 60, 100}, {0x20933C64}},
        {"program change has one data byte", {0xC2, 5}, {0x20C20500}},
        {"running status", {0x90, 60, 100, 62, 0}, {0x20903C64, 0x20903E00}},
        {"real-time clock", {0xF8}, {0x10F80000}},
        {"song position", {0xF2, 1, 2}, {0x10F20102}},
        {"short sysex", {0xF0, 1, 2, 3, 0xF7}, {0x30030102, 0x03000000}},
        {"sysex in two packets", {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}, {0x30160102, 0x03040506, 0x30310700, 0}},
        {"data with no status is skipped", {60, 100, 0x80, 60, 0}, {0x20803C00}},
        {"cut-off message is dropped", {0x90, 60}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.bytes), c.words);
    }
}

TEST(UMPWriter, SplitsLongSysExAcrossPackets) {
    std::vector<uint8_t> bytes{0xF0};
    // The mask keeps each value below 0x80; a higher one would be a status byte and not sysex
    // data.
    for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<uint8_t>(i & 0x7F));
    bytes.push_back(0xF7);
    UMPWriter writer;
    int packets = 0;
    size_t payload = 0;
    writer.convert(bytes.data(), bytes.size(), [&](const MIDIEventList& list) {
        ++packets;
        forEachUMPMessage(list, [&](const uint32_t* w, uint32_t) { payload += (w[0] >> 16) & 0xF; });
    });
    EXPECT_GT(packets, 1);
    EXPECT_EQ(payload, 600u);
}
