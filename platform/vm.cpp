/*
 * Wraps the mmap calls for large reservations, turning byte ranges into the page ranges the kernel
 * works on.
 */
#include "platform/vm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::vm {

size_t page_size() {
    static const size_t size = [] {
        long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? size_t(n) : size_t(4096);
    }();
    return size;
}

void* reserve(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void release(void* base, size_t bytes) {
    if (base && bytes) munmap(base, bytes);
}

void discard(void* p, size_t bytes) {
    uintptr_t unit = page_size();
    // Rounds the start up and the end down, so partial pages stay out: with 4096-byte pages, p =
    // 4106 and 32768 bytes give 8192 to 36864. A range without a whole page leaves hi <= lo.
    uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + unit - 1) & ~(unit - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(unit - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

bool populate(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    uintptr_t unit = page_size();
    // madvise needs an aligned start, so this rounds down; the kernel rounds the length up, which
    // takes in the last partial page.
    uintptr_t lo = reinterpret_cast<uintptr_t>(p) & ~(unit - 1);
    uintptr_t hi = reinterpret_cast<uintptr_t>(p) + bytes;
    return bytes == 0 || madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) == 0;
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

} // namespace platform::vm
