#pragma once
// Capturing the input effect chain as an FXChainState and rebuilding it from one.
#include <functional>

#include "Tavrel/engine/FXChainState.h"

namespace tavrel {

class InputFXChain;

// main thread. The chain's loaded slots (a plug-in's full state as a binary property list, a
// built-in unit's parameter values), the slot bypasses, the chain bypass and both levels.
FXChainState captureState(const InputFXChain& chain);

// Told on the main thread once a saved slot's reload has ended: `loaded` false when its effect
// is not installed or its load failed. A reload superseded by a newer load of the slot never
// tells.
using SlotSettled = std::function<void(int slot, bool loaded)>;

// main thread. Sets the chain bypass and levels at once; reloads every saved slot in 0...3
// whose effect is installed (built-in units before returning, plug-ins when their
// instantiation arrives on the main queue) and then applies its saved state and bypass. Slots
// the state does not mention keep what they hold. While the plug-in catalogue is still being
// scanned, the saved plug-ins are looked up early (where they were found last time) and load
// at once when found; the others wait for the scan, on the main queue.
void restoreState(InputFXChain& chain, const FXChainState& state, double sampleRate, SlotSettled settled = {});
// The same, for the chain of a shared effect patch.
void applySharedState(InputFXChain& chain, const FXChainState& state, double sampleRate, SlotSettled settled = {});

}  // namespace tavrel
