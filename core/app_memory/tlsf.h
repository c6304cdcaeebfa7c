#pragma once
#include <cstddef>
#include <cstdint>

#include "core/app_memory/app_memory.h"

// A two-level segregated-fit allocator over one caller-owned region. Free blocks are kept in
// lists indexed by (power of two, one of 32 subdivisions) with a bitmap per level, so finding,
// splitting and coalescing are a few bit scans and list splices whatever the heap holds.
// Not thread-safe: the caller serialises.
namespace app_memory {

namespace tlsf_params {
constexpr unsigned align_log2 = 4;
constexpr size_t align = size_t(1) << align_log2; // payload granularity
constexpr unsigned sl_log2 = 5;                   // 32 second-level lists
constexpr unsigned sl_count = 1u << sl_log2;
constexpr unsigned fl_shift = sl_log2 + align_log2; // sizes below 512 are linear
constexpr unsigned fl_max = 32;                     // blocks below 4 GiB
constexpr unsigned fl_count = fl_max - fl_shift + 1;
constexpr size_t small_block = size_t(1) << fl_shift;
constexpr size_t header_size = 16;                          // prev_phys + size word
constexpr size_t min_payload = 16;                          // room for the free links
constexpr size_t max_block = (size_t(1) << fl_max) - align; // largest indexable payload
constexpr size_t region_overhead = 2 * header_size;         // first header + sentinel
} // namespace tlsf_params

struct Tlsf_Block;

struct Tlsf {
    uint32_t fl_bitmap = 0;
    uint32_t sl_bitmap[tlsf_params::fl_count] = {};
    Tlsf_Block* free_lists[tlsf_params::fl_count][tlsf_params::sl_count] = {};
    unsigned char* memory = nullptr; // as handed to tlsf_init
    size_t memory_size = 0;
    unsigned char* first = nullptr; // header of the first block
    unsigned char* end = nullptr;   // header of the zero-sized sentinel block
    // Called when a block of at least `discard_min` bytes is freed, with the bytes of the free
    // block it became part of that no free link uses, so that the owner can hand their pages
    // back to the system (kept across tlsf_reset).
    void (*discard)(void* p, size_t bytes) = nullptr;
    size_t discard_min = 0;
};

// Takes over `bytes` bytes at `memory`. Refuses (false, nothing written) memory that is not
// 8-aligned, too small for one block, or larger than the lists can index (about 4 GiB).
bool tlsf_init(Tlsf& t, void* memory, size_t bytes);
// Payload 16-aligned, or aligned to `alignment` (a power of two) when larger. nullptr when no
// free block fits or the size cannot be indexed.
void* tlsf_alloc(Tlsf& t, size_t size, size_t alignment = tlsf_params::align);
// False (nothing changed) for a pointer that is not the payload of a used block of `t`, as far
// as can be told in constant time.
bool tlsf_free(Tlsf& t, void* ptr);
// Grows or shrinks in place when it can (absorbing a free physical successor), else moves and
// copies. nullptr on failure, the old block untouched.
void* tlsf_resize(Tlsf& t, void* ptr, size_t size, size_t alignment = tlsf_params::align);
// Usable bytes of a used block.
size_t tlsf_block_size(const void* ptr);
// Back to one free block over the whole region.
void tlsf_reset(Tlsf& t);

// The allocator-procedure face (alignment 0 means 16).
Alloc_Result tlsf_allocator_proc(Tlsf& t, Allocator_Mode mode, size_t size, size_t alignment,
                                 void* old_memory, size_t old_size);

// Diagnostics: O(blocks). Walks the physical chain and checks every invariant (links, flags,
// coalescing, list membership, bitmaps); false on the first breach.
struct Tlsf_Stats {
    size_t used_blocks = 0, free_blocks = 0;
    size_t used_bytes = 0, free_bytes = 0, largest_free = 0;
};
bool tlsf_check(const Tlsf& t, Tlsf_Stats* stats = nullptr);

} // namespace app_memory
