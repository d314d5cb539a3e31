#pragma once
// A named control over one slot's parameter inside an effect patch. Kept, saved, published and
// adopted as data only: nothing reads its slot, key or range to set a parameter.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

struct FXMacro {
    std::string label;  // "label"
    int64_t slot = 0;   // "slot": effect-chain slot, 0 to 3
    std::string key;    // "key": "v2:<id>" or "au:<address>"
    float min = 0;      // "min"
    float max = 0;      // "max"

    bool operator==(const FXMacro&) const = default;
};

// Macro X then macro Y; either may be absent.
struct FXMacroPair {
    std::optional<FXMacro> x;
    std::optional<FXMacro> y;

    bool operator==(const FXMacroPair&) const = default;
};

// The app's own macros: a JSON array of exactly two elements, X then Y, null for an absent one.
std::optional<std::string> encodeFXMacroPair(const FXMacroPair& pair, std::string* error = nullptr);
// Nothing unless the document is an array of exactly two elements, each a macro or null.
std::optional<FXMacroPair> decodeFXMacroPair(std::string_view json, std::string* error = nullptr);

}  // namespace tavrel
