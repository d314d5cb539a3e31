#pragma once
// Work the face's tick does once every so many ticks.

namespace tavrel {

// A counter with period `period`: true (and back to 0) on every period-th count.
inline bool countTick(int& counter, int period) {
    if (++counter < period) return false;
    counter = 0;
    return true;
}

}  // namespace tavrel
