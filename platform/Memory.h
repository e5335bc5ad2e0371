#pragma once

// Memory services.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Maps the pages under the `size` bytes at `data` ahead of their first write, in one call:
// touched one by one, each fresh page costs a fault of its own, many times the cost of mapping
// it here. The bytes are left as they are. Only a hint: where the system cannot, nothing
// happens and the pages come at their first write as before.
inline void MapPagesAhead(const void* data, std::size_t size) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    if (size == 0)
        return;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages: the ones at either end hold the first and the last byte, so they are mapped.
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) & ~(page - 1);
    const int saved = errno;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    errno = saved;
#else
    (void)data;
    (void)size;
#endif
}

// For a process about to build tens of megabytes of tables on several threads: lets the heap
// grow in one stretch of `reach` bytes backed by huge pages where the system offers them, with
// every thread's blocks in it, and keeps freed memory for reuse. Each first touch of a fresh small
// page costs a fault, on a virtual machine a dear one, and thousands of them are then a large
// share of the time; a huge page is faulted once for 512 small ones. Call before any thread
// starts. Only a hint: returns whether the stretch was marked; elsewhere nothing changes.
bool UseLargeHeapPages(std::size_t reach);

// Room for `size` bytes in `text`; when that takes fresh memory, its pages are mapped at once.
inline void ReserveMapped(std::string& text, std::size_t size) {
    const std::size_t before = text.capacity();
    text.reserve(size);
    if (text.capacity() != before)
        MapPagesAhead(text.data(), text.capacity());
}
