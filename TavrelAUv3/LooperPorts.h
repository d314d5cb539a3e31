#pragma once
// The LV2 face of the looper plug-in: its URI and port indices. The switch ports come first so
// that a port's index is the parameter address the kernel uses.
#include <cstdint>

namespace tavrel {

inline constexpr const char* kLooperURI = "https://quorvane.app/lv2/tavrel-looper";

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
    portPosition = 13,  // control out: playhead / loop length, 0 without a loop
    portCount = 14,
};

}  // namespace tavrel
