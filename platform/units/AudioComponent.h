#pragma once
// Audio components: how an installed effect or instrument is described, listed and reported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/RenderTypes.h"

namespace tavrel::units {

using audio::noErr;
using audio::OSStatus;

// A four-character code packed big-endian, the first character highest ('aufx' = 1635083896).
constexpr uint32_t fourCC(std::string_view code) {
    uint32_t value = 0;
    for (char c : code) value = (value << 8) + static_cast<uint8_t>(c);
    return value;
}

constexpr uint32_t kTypeEffect = fourCC("aufx");
constexpr uint32_t kTypeMusicEffect = fourCC("aumf");
constexpr uint32_t kTypeMusicDevice = fourCC("aumu");
constexpr uint32_t kManufacturerSystem = fourCC("appl");
constexpr uint32_t kSubTypeDelay = fourCC("dely");
constexpr uint32_t kSubTypeReverb2 = fourCC("rvb2");

// Component flags: the v3 bit marks a unit that is instantiated asynchronously (LV2 here).
constexpr uint32_t kComponentFlagIsV3AudioUnit = 4;

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;

    bool operator==(const AudioComponentDescription&) const = default;
};

// One installed component as the listing reports it.
struct ComponentRecord {
    AudioComponentDescription description;
    std::string name;
    std::string manufacturerName;
};

// An error from instantiation, format negotiation or resource allocation.
struct UnitError {
    std::string domain;
    int64_t code = 0;
    std::string description;  // the localized description shown to the user
};

// Status codes the units return.
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;
constexpr OSStatus kAudioComponentErr_NotV2 = -66750;

}  // namespace tavrel::units
