#pragma once
// One effect's parameters in one slot, for the tests of what reads and writes a chain's
// parameters by key; other slots are empty and read 0, like the chain's.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Tavrel/engine/FXParameterAccess.h"

namespace tavrel::testing {

class SlotParams : public FXParameterAccess {
public:
    static constexpr int kSlot = 2;
    std::map<std::string, float, std::less<>> params;
    std::vector<std::pair<std::string, float>> writes;

    float value(int slot, std::string_view key) const override {
        auto it = params.find(key);
        return slot == kSlot && it != params.end() ? it->second : 0.0f;
    }
    void set(int slot, std::string_view key, float value) override {
        if (slot != kSlot) return;
        params[std::string(key)] = value;
        writes.emplace_back(key, value);
    }
};

}  // namespace tavrel::testing
