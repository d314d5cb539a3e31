#pragma once
// The LV2 face of the looper plug-in: its URI, port indices and the command word its view
// sends. The switch ports come first so that a port's index is the parameter address the
// kernel uses.
#include <cmath>
#include <cstdint>
#include <optional>

namespace tavrel {

inline constexpr const char* kLooperURI = "https://quorvane.app/lv2/tavrel-looper";
inline constexpr const char* kLooperUIURI = "https://quorvane.app/lv2/tavrel-looper#ui";

enum LooperPort : uint32_t {
    portRecord = 0,   // control in, toggled, default 0
    portPlay = 1,     // control in, toggled, default 1
    portReverse = 2,  // control in, toggled, default 0
    portMonitor = 3,  // control in, toggled, default 1
    portInL = 4,
    portInR = 5,
    portOutL = 6,
    portOutR = 7,
    portMIDI = 8,       // atom sequence of MIDI events, connection optional
    portRecording = 9,  // control out: the switches' true state
    portPlaying = 10,
    portReversed = 11,
    portMonitoring = 12,
    portPosition = 13,   // control out: playhead / loop length, 0 without a loop
    portUICommand = 14,  // control in, not automatic, default 0: a LooperCommand word
    portCount = 15,
};

// What the view asks of the looper through `portUICommand`. A switch port acts only when its
// value changes, so a view that wrote switch values could not stop a take that MIDI started;
// a command is an action, acted on once whatever the switches hold.
enum class LooperAction : uint32_t {
    recordOn = 0,
    recordOff = 1,
    playForward = 2,
    playReverse = 3,
    stop = 4,
    clear = 5,
    monitorOn = 6,
    monitorOff = 7,
};

// The word is sequence << 3 | action. The sequence runs 1 ... 2^21 - 1 and wraps back to 1, so
// every word is exact in a float and none equals the port's default 0; the plug-in acts once
// each time the word differs from the last one it saw.
struct LooperCommand {
    static constexpr uint32_t lastSequence = (1u << 21) - 1;

    uint32_t sequence = 1;
    LooperAction action = LooperAction::recordOn;

    static constexpr uint32_t nextSequence(uint32_t sequence) {
        return sequence >= lastSequence || sequence == 0 ? 1 : sequence + 1;
    }
    constexpr float word() const { return static_cast<float>(sequence << 3 | static_cast<uint32_t>(action)); }

    // None for 0 and for anything no view writes: non-finite, negative, fractional, too large.
    static std::optional<LooperCommand> decode(float word) {
        if (!std::isfinite(word) || word < 8.0f || word > static_cast<float>(lastSequence << 3 | 7u) ||
            word != std::floor(word))
            return std::nullopt;
        const auto bits = static_cast<uint32_t>(word);
        return LooperCommand{.sequence = bits >> 3, .action = static_cast<LooperAction>(bits & 7u)};
    }
};

}  // namespace tavrel
