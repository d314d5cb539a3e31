#pragma once
// A fixed-capacity queue from one producer thread to one consumer thread. Neither side ever
// waits or allocates; a push into a full ring is a counted drop. Items leave in the order they
// went in, each exactly once.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrel {

template <typename T, size_t Capacity>
class SPSCRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "SPSCRing capacity must be a power of two");

public:
    // producer: false when full, and the drop is counted.
    bool push(const T& item) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[tail & (Capacity - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // consumer: no allocation, no lock.
    bool pop(T* item) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        *item = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Calls `visit` on every queued item, oldest first, without taking any. Only while the
    // consumer is known not to run (a test between passes): the slots are the consumer's.
    template <typename F>
    void peekAll(F visit) const {
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        for (uint64_t i = head_.load(std::memory_order_acquire); i < tail; ++i) visit(slots_[i & (Capacity - 1)]);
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
    std::array<T, Capacity> slots_{};
    alignas(64) std::atomic<uint64_t> head_{0};  // written by the consumer
    alignas(64) std::atomic<uint64_t> tail_{0};  // written by the producer
    std::atomic<uint64_t> dropped_{0};           // written by the producer
};

}  // namespace tavrel
