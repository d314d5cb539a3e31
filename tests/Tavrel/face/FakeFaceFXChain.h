#pragma once
// What the face asks of the effect chain, recorded; a restore or an apply takes the levels at
// once and leaves the slots where the test puts them.
#include <array>
#include <vector>

#include "Tavrel/face/FaceFXChain.h"

namespace tavrel::testing {

struct FakeChain final : FaceFXChain {
    FXChainState captured{.bypassAll = false, .slots = {}, .crossfade = 0.5f, .wetDry = 1.0f};
    std::vector<FXChainState> restores, applies;
    std::array<Arrival, 4> arrivals{};
    bool bypassed = false;
    float xf = 0.5f, wd = 1.0f;

    FXChainState capture() const override { return captured; }
    void restore(const FXChainState& s, double) override {
        restores.push_back(s);
        take(s);
    }
    void applyShared(const FXChainState& s, double) override {
        applies.push_back(s);
        take(s);
    }
    Arrival arrival(int slot) const override { return arrivals.at(static_cast<size_t>(slot)); }
    float crossfade() const override { return xf; }
    float wetDry() const override { return wd; }
    void setMix(float c, float w) override {
        xf = c;
        wd = w;
    }
    bool bypassAll() const override { return bypassed; }
    void setBypassAll(bool on) override { bypassed = on; }
    SlotShown shown(int) const override { return {}; }
    void take(const FXChainState& s) {
        xf = s.crossfadeOnRestore();
        wd = s.wetDryOnRestore();
    }
};

}  // namespace tavrel::testing
