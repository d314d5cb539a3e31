#pragma once
// MIDI 1.0 events as the MIDI layer hands them over: Universal MIDI Packet (UMP) words, in
// packets of at most kMaxPacketWords, gathered into event lists.
#include <cstddef>
#include <cstdint>

namespace tavrel::midi {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus kMIDIUnavailable = -10830;  // no MIDI system could be opened

enum class MIDIProtocolID : int32_t { MIDI1_0 = 1, MIDI2_0 = 2 };

constexpr uint32_t kMaxPacketWords = 64;

struct MIDIEventPacket {
    uint64_t timeStamp = 0;  // 0: now
    uint32_t wordCount = 0;  // may claim more than `words` holds when a sender is faulty
    uint32_t words[kMaxPacketWords] = {};
};

// A caller-owned list: `packets` points at `numPackets` entries.
struct MIDIEventList {
    MIDIProtocolID protocol = MIDIProtocolID::MIDI1_0;
    uint32_t numPackets = 0;
    const MIDIEventPacket* packets = nullptr;
};

// What the client's notification block is told.
enum class MIDINotificationMessageID : int32_t {
    setupChanged = 1,
    objectAdded = 2,
    objectRemoved = 3,
    propertyChanged = 4,
    thruConnectionsChanged = 5,
    serialPortOwnerChanged = 6,
    ioError = 7,
};

struct MIDINotification {
    MIDINotificationMessageID messageID = MIDINotificationMessageID::setupChanged;
};

}  // namespace tavrel::midi
