#pragma once
// The audio session's plain value types, for those that name them without needing the session
// (a stream's granted input, a screen's record permission).
#include <string>

namespace tavrel::audio {

enum class RecordPermission { undetermined, denied, granted };

// One input the system offers. `uid` is stable for as long as the device exists.
struct InputPort {
    std::string uid;   // "<api>:<device name>", e.g. "jack:system"
    std::string name;  // the device's name
    std::string kind;  // the API's short name: "jack", "pulse", "alsa", "manual"
    bool operator==(const InputPort&) const = default;
};

}  // namespace tavrel::audio
