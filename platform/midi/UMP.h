#pragma once
// Universal MIDI Packet arithmetic: how many words a message takes, walking a packet message
// by message without reading past it, and turning MIDI 1.0 bytes into UMP words.
#include <cstddef>
#include <cstdint>

#include "platform/midi/MIDITypes.h"

namespace tavrel::midi {

// The message type: the top four bits of a message's first word.
constexpr uint32_t umpMessageType(uint32_t word) { return word >> 28; }

// Words a message of the given type takes (1, 2, 3 or 4).
constexpr uint32_t umpMessageWords(uint32_t messageType) {
    constexpr uint8_t sizes[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    return sizes[messageType & 0xF];
}

// A MIDI 1.0 channel-voice message (type 2) in group 0.
constexpr uint32_t umpChannelVoice1(uint8_t status, uint8_t data1, uint8_t data2) {
    return (0x2u << 28) | (uint32_t(status) << 16) | (uint32_t(data1 & 0x7F) << 8) | uint32_t(data2 & 0x7F);
}

// Calls `onMessage(const uint32_t* words, uint32_t count)` for every whole message of every
// packet, in order. A packet's word count is bounded by its array, and a message whose size
// runs past the end of its packet ends the walk of that packet.
template <typename F>
void forEachUMPMessage(const MIDIEventList& list, F&& onMessage) {
    if (!list.packets) return;
    for (uint32_t p = 0; p < list.numPackets; ++p) {
        const MIDIEventPacket& packet = list.packets[p];
        const uint32_t end = packet.wordCount < kMaxPacketWords ? packet.wordCount : kMaxPacketWords;
        uint32_t at = 0;
        while (at < end) {
            const uint32_t size = umpMessageWords(umpMessageType(packet.words[at]));
            if (size > end - at) break;
            onMessage(&packet.words[at], size);
            at += size;
        }
    }
}

// Builds UMP packets from a MIDI 1.0 byte stream (one or more whole messages, group 0):
// channel voice → type 2, system common and real-time → type 1, system exclusive → type 3
// in chunks of six bytes. Data bytes with no status before them are skipped; running status
// within one call is honoured. `deliver(const MIDIEventList&)` gets each packet as it fills.
class UMPWriter {
public:
    template <typename F>
    void convert(const uint8_t* bytes, size_t count, F&& deliver);

private:
    template <typename F>
    void append(const uint32_t* words, uint32_t n, F& deliver);
    template <typename F>
    void flush(F& deliver);
    template <typename F>
    void appendSysEx(const uint8_t* data, size_t count, bool ends, F& deliver);

    MIDIEventPacket packet_;
};

// [SECTION] Inline definitions

template <typename F>
void UMPWriter::flush(F& deliver) {
    if (packet_.wordCount == 0) return;
    MIDIEventList list;
    list.numPackets = 1;
    list.packets = &packet_;
    deliver(static_cast<const MIDIEventList&>(list));
    packet_.wordCount = 0;
}

template <typename F>
void UMPWriter::append(const uint32_t* words, uint32_t n, F& deliver) {
    if (packet_.wordCount + n > kMaxPacketWords) flush(deliver);
    for (uint32_t i = 0; i < n; ++i) packet_.words[packet_.wordCount++] = words[i];
}

template <typename F>
void UMPWriter::appendSysEx(const uint8_t* data, size_t count, bool ends, F& deliver) {
    // Status nibble of a 7-bit sysex packet: 0 complete, 1 start, 2 continue, 3 end.
    size_t at = 0;
    bool first = true;
    do {
        const size_t n = count - at < 6 ? count - at : 6;
        const bool last = at + n >= count;
        uint32_t kind = 2;
        if (first && last && ends)
            kind = 0;
        else if (first)
            kind = 1;
        else if (last && ends)
            kind = 3;
        uint8_t b[6] = {};
        for (size_t i = 0; i < n; ++i) b[i] = data[at + i] & 0x7F;
        const uint32_t words[2] = {
            (0x3u << 28) | (kind << 20) | (uint32_t(n) << 16) | (uint32_t(b[0]) << 8) | b[1],
            (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5],
        };
        append(words, 2, deliver);
        at += n;
        first = false;
    } while (at < count);
}

template <typename F>
void UMPWriter::convert(const uint8_t* bytes, size_t count, F&& deliver) {
    packet_.wordCount = 0;
    uint8_t running = 0;
    size_t i = 0;
    while (i < count) {
        uint8_t status = bytes[i];
        if (status == 0xF0) {  // system exclusive up to 0xF7 or the end of the bytes
            size_t end = i + 1;
            while (end < count && bytes[end] < 0x80) ++end;
            const bool terminated = end < count && bytes[end] == 0xF7;
            appendSysEx(bytes + i + 1, end - i - 1, terminated || end == count, deliver);
            i = terminated ? end + 1 : end;
            running = 0;
            continue;
        }
        if (status < 0x80) {
            if (!running) {
                ++i;
                continue;
            }
            status = running;
        } else {
            ++i;
        }
        uint32_t dataBytes;
        if (status < 0xF0)
            dataBytes = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
        else if (status == 0xF1 || status == 0xF3)
            dataBytes = 1;
        else if (status == 0xF2)
            dataBytes = 2;
        else
            dataBytes = 0;
        if (i + dataBytes > count) break;  // a cut-off message is dropped
        uint8_t d[2] = {0, 0};
        for (uint32_t k = 0; k < dataBytes; ++k) d[k] = bytes[i + k];
        i += dataBytes;
        if (status < 0xF0) {
            running = status;
            const uint32_t word = umpChannelVoice1(status, d[0], d[1]);
            append(&word, 1, deliver);
        } else {
            if (status < 0xF8) running = 0;  // system common cancels running status
            const uint32_t word =
                (0x1u << 28) | (uint32_t(status) << 16) | (uint32_t(d[0] & 0x7F) << 8) | (d[1] & 0x7F);
            append(&word, 1, deliver);
        }
    }
    flush(deliver);
}

}  // namespace tavrel::midi
