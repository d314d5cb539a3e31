#include "platform/ui/StartUpHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tavrel::ui {

namespace {
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uintptr_t kHugePage = 2 * kMiB;
// More than the app allocates before its first frame, so that the heap grows once.
constexpr std::size_t kStartUpStretch = 64 * kMiB;
// glibc's largest dynamic mmap threshold: larger blocks only get mappings of their own.
constexpr std::size_t kMmapThreshold = 32 * kMiB;
bool gActive = false;
}  // namespace

void beginStartUpHeap() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kStartUpStretch));
    mallopt(M_TOP_PAD, static_cast<int>(kStartUpStretch));
    gActive = true;
    // One block grows the main heap by the stretch; the whole 2 MiB pages inside it are advised.
    void* probe = std::malloc(kMiB);
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    const auto begin = (at + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
    if (at != 0 && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(probe);
}

void endStartUpHeap() {
    if (!gActive) return;
    gActive = false;
    // glibc's default pad, and the trim threshold its own adjustment pairs with this mmap
    // threshold (twice it): memory freed at the top goes back, blocks freed and taken again do not
    // fault in anew each time.
    mallopt(M_TOP_PAD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMmapThreshold));
}

}  // namespace tavrel::ui
