#pragma once
// A fixed-capacity queue of three-byte MIDI messages from the instrument host's producers to the
// render thread. Producers serialise on the host's MIDI lock, so there is one producer at a time
// and one consumer; neither side ever waits, and a push into a full ring is a counted drop.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrel {

struct MIDIEvent {
    uint64_t token = 0;  // the instrument the event was sent to; stale tokens are dropped
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

template <size_t Capacity>
class MIDIEventRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "MIDIEventRing capacity must be a power of two");

public:
    // producer (under the host's MIDI lock): false when full, and the drop is counted.
    bool push(const MIDIEvent& event) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[tail & (Capacity - 1)] = event;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // consumer (render thread): no allocation, no lock.
    bool pop(MIDIEvent* event) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        *event = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // any thread
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    size_t size() const {
        // The read position first, so that a pop between the two loads cannot wrap the count
        // below zero.
        const auto head = head_.load(std::memory_order_acquire);
        return static_cast<size_t>(tail_.load(std::memory_order_acquire) - head);
    }
    static constexpr size_t capacity() { return Capacity; }

private:
    std::array<MIDIEvent, Capacity> slots_{};
    alignas(64) std::atomic<uint64_t> head_{0};  // written by the consumer
    alignas(64) std::atomic<uint64_t> tail_{0};  // written by the producer
    std::atomic<uint64_t> dropped_{0};           // written by the producer
};

}  // namespace tavrel
