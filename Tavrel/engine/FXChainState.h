#pragma once
// The effect chain's saved state: which effect sits in which slot with its own state, the slot
// bypasses, the chain bypass, the crossfade and the wet/dry amount, as a JSON record. The app
// keeps it in its settings, and the shared effect patch carries it to the sibling apps, so the
// decoder treats every document as untrusted.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// One loaded slot.
struct FXSlotState {
    int64_t slot = 0;         // "slot": 0 to 3; others are ignored on restore
    std::string componentID;  // "componentID": component identifier text
    std::string name;         // "name": the effect's name when captured; not applied on restore
    bool bypass = false;      // "bypass"
    // "auv3State": a plug-in's full state as a binary property list; Base64 text in JSON.
    std::optional<std::string> auv3State;
    // "v2Params": a built-in unit's parameter values, keyed by the parameter number in decimal.
    std::optional<std::map<std::string, float>> v2Params;

    bool operator==(const FXSlotState&) const = default;
};

struct FXChainState {
    static constexpr float kDefaultCrossfade = 0.5f;
    static constexpr float kDefaultWetDry = 1.0f;

    bool bypassAll = false;          // "bypassAll"
    std::vector<FXSlotState> slots;  // "slots", in slot order when captured
    std::optional<float> crossfade;  // "crossfade"; a capture always sets it
    std::optional<float> wetDry;     // "wetDry"; a capture always sets it

    float crossfadeOnRestore() const { return crossfade.value_or(kDefaultCrossfade); }
    float wetDryOnRestore() const { return wetDry.value_or(kDefaultWetDry); }

    bool operator==(const FXChainState&) const = default;
};

// Documents larger than this are refused unread: four slots of full plug-in state fit well.
constexpr size_t kMaxFXStateDocumentBytes = 8u << 20;

// The JSON text of a state; nothing when a level or parameter value is not a finite number
// (`error` then says which).
std::optional<std::string> encodeFXChainState(const FXChainState& state, std::string* error = nullptr);
// Decodes strictly: a missing required member, a member of the wrong type, a "slot" that is not
// an integer, a number that is not finite or does not fit a float, "auv3State" that is not
// Base64, or a document over the size bound fails the whole document (`error` says why).
std::optional<FXChainState> decodeFXChainState(std::string_view json, std::string* error = nullptr);

// A "v2Params" member name read as a parameter number: decimal digits with an optional leading
// "+", within 32 bits ("+12" is 12; "12x", "", "-1" are not numbers).
std::optional<uint32_t> parseV2ParamID(std::string_view name);

}  // namespace tavrel
