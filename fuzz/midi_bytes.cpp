// Incoming MIDI: the bytes a MIDI port delivers become UMP packets, which are walked message
// by message and translated for the instrument. The input's first byte picks the path:
//   even: the rest is a MIDI 1.0 byte stream. The words it becomes, written back as bytes with
//         every status explicit, must become the same words again.
//   odd:  the rest is a packet list as a faulty sender may fill it (word counts beyond the
//         packet), walked as the receive thread walks it.
#include <cstring>
#include <vector>

#include "Tavrel/engine/MIDIInput.h"
#include "fuzz/FuzzCheck.h"
#include "platform/midi/UMP.h"

using namespace tavrel;
using namespace tavrel::midi;

namespace {

// Every message must fit its packet, and what reaches the instrument is a channel-voice message.
void walkAndTranslate(const MIDIEventList& list) {
    forEachUMPMessage(list, [](const uint32_t* words, uint32_t count) {
        FUZZ_CHECK(count >= 1 && count <= 4, "a message of impossible size");
        if (const auto message = MIDIInput::translate(words[0])) {
            const uint8_t kind = (*message)[0] & 0xF0;
            FUZZ_CHECK(kind >= 0x80 && kind < 0xF0, "a translated message is not channel voice");
            FUZZ_CHECK((*message)[1] < 0x80 && (*message)[2] < 0x80, "a translated data byte has its top bit set");
        }
    });
}

std::vector<uint32_t> convert(const uint8_t* bytes, size_t count) {
    std::vector<uint32_t> words;
    UMPWriter writer;
    writer.convert(bytes, count, [&](const MIDIEventList& list) {
        FUZZ_CHECK(list.numPackets == 1 && list.packets[0].wordCount <= kMaxPacketWords, "an overfull packet");
        walkAndTranslate(list);
        words.insert(words.end(), list.packets[0].words, list.packets[0].words + list.packets[0].wordCount);
    });
    return words;
}

// The MIDI 1.0 bytes the words stand for. `openAtEnd` tells that the last message is a system
// exclusive cut off by a status byte the writer then dropped: written back, it ends the stream
// instead, and the writer rightly calls it complete.
std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& words, bool& openAtEnd) {
    openAtEnd = false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t w = words[i];
        const uint8_t status = uint8_t(w >> 16), d1 = uint8_t(w >> 8), d2 = uint8_t(w);
        switch (umpMessageType(w)) {
            case 0x1:
            case 0x2: {
                bytes.push_back(status);
                int data = 0;
                if (status < 0xF0)
                    data = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
                else if (status == 0xF1 || status == 0xF3)
                    data = 1;
                else if (status == 0xF2)
                    data = 2;
                if (data >= 1) bytes.push_back(d1);
                if (data == 2) bytes.push_back(d2);
                break;
            }
            case 0x3: {
                FUZZ_CHECK(i + 1 < words.size(), "a system-exclusive packet cut in half");
                const uint32_t kind = (w >> 20) & 0xF, n = (w >> 16) & 0xF;
                FUZZ_CHECK(kind <= 3 && n <= 6, "a malformed system-exclusive packet");
                const uint8_t b[6] = {d1,
                                      d2,
                                      uint8_t(words[i + 1] >> 24),
                                      uint8_t(words[i + 1] >> 16),
                                      uint8_t(words[i + 1] >> 8),
                                      uint8_t(words[i + 1])};
                if (kind == 0 || kind == 1) bytes.push_back(0xF0);
                bytes.insert(bytes.end(), b, b + n);
                if (kind == 0 || kind == 3) bytes.push_back(0xF7);
                ++i;
                openAtEnd = i + 1 == words.size() && (kind == 1 || kind == 2);
                break;
            }
            default: FUZZ_CHECK(false, "a word of a type the writer never makes");
        }
    }
    return bytes;
}

void fuzzPacketList(const uint8_t* data, size_t size) {
    std::vector<MIDIEventPacket> packets;
    while (size >= 4) {
        MIDIEventPacket packet;
        std::memcpy(&packet.wordCount, data, 4);
        data += 4, size -= 4;
        const size_t bytes = size < sizeof packet.words ? size : sizeof packet.words;
        std::memcpy(packet.words, data, bytes);
        data += bytes, size -= bytes;
        packets.push_back(packet);
    }
    MIDIEventList list;
    list.numPackets = static_cast<uint32_t>(packets.size());
    list.packets = packets.data();
    walkAndTranslate(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        fuzzPacketList(data + 1, size - 1);
        return 0;
    }
    auto words = convert(data + 1, size - 1);
    bool openAtEnd = false;
    const auto bytes = bytesOf(words, openAtEnd);
    auto again = convert(bytes.data(), bytes.size());
    if (openAtEnd && again.size() == words.size()) {
        constexpr uint32_t kKind = 0xFu << 20;
        words[words.size() - 2] &= ~kKind;
        again[again.size() - 2] &= ~kKind;
    }
    FUZZ_CHECK(again == words, "MIDI bytes written back do not make the same words");
    return 0;
}
