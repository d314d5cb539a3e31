#pragma once
// AddressSanitizer owns the allocator: a test program that replaces malloc or operator new leaves
// the replacement out of that build and skips the cases that need it.
#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_REPLACEABLE_ALLOCATOR 0
#define TAVREL_SKIP_WITHOUT_REPLACEABLE_ALLOCATOR() GTEST_SKIP() << "AddressSanitizer owns the allocator"
#else
#define TAVREL_REPLACEABLE_ALLOCATOR 1
#define TAVREL_SKIP_WITHOUT_REPLACEABLE_ALLOCATOR() static_cast<void>(0)
#endif
