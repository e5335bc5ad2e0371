#include "platform/Memory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif

bool UseLargeHeapPages(std::size_t reach) {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;
    // The largest block the heap may be asked for; larger ones are mapped on their own.
    constexpr int LargestHeapBlock = 32 << 20;
    // Larger than what is left at the end of a young heap, smaller than a block mapped on its own.
    constexpr std::size_t Probe = 1 << 20;
    const int saved = errno;
    const int pad = static_cast<int>(std::min<std::size_t>(reach, INT_MAX / 2));
    // One heap for all threads, so that the readers' tables land in the huge pages too; their
    // small blocks come from caches of each thread's own, so they seldom wait for each other.
    mallopt(M_ARENA_MAX, 1);
    // Large blocks from the heap, not from a mapping of their own made and faulted in anew each
    // time; memory freed at the heap's end kept for the next block rather than given back.
    mallopt(M_MMAP_THRESHOLD, LargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * pad);
    // The heap's next growth takes the whole stretch at once, so that it can be marked.
    mallopt(M_TOP_PAD, pad);
    void* probe = std::malloc(Probe);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    // The stretch begins past the place where the heap noted its free rest behind the probe: a
    // huge page can only come to a range that nothing has touched yet.
    const std::uintptr_t from = (at + Probe + 64 + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t to = end & ~(HugePage - 1);
    const bool marked = probe != nullptr && at < end && to > from &&
                        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
    std::free(probe);
    // The room below the stretch is held, never touched, so that the blocks to come lie in it.
    static void* heldBelow = nullptr;
    if (marked && heldBelow == nullptr)
        heldBelow = std::malloc(from - at - 2 * 4096);
    errno = saved;
    return marked;
#else
    (void)reach;
    return false;
#endif
}
