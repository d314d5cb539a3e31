#pragma once
// Counts every operator new while `countingAllocations` is set. Include in exactly one source
// file of a test program: it replaces the program's global allocator.
#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<bool> countingAllocations{false};
inline std::atomic<int> countedAllocations{0};

// Replacing the global allocator pairs malloc with operator delete on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed)) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
