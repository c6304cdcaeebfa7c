/*
 * Hands out scratch memory by moving an offset through one block, and takes from the memory pool
 * what does not fit. Nothing is released singly: arena_begin notes the offset and the newest pool
 * block, and arena_end returns to both. Nested regions must therefore end in reverse order.
 */
#include "core/editor/arena.h"

#include <new>

#include "core/app_memory/app_memory.h"

namespace editor {

struct Arena::Overflow {
    Overflow* next;
    size_t bytes;
    size_t alignment;
    void* block;
};

void Arena::init(void* block, size_t bytes) {
    rewind(0);
    data = static_cast<char*>(block);
    size = bytes;
    offset = 0;
    peak = 0;
    temp_count = 0;
}

void* Arena::do_allocate(size_t bytes, size_t alignment) {
    if (alignment == 0) alignment = 1;
    // Rounds up to a multiple of the alignment, a power of two: offset 100 with alignment 8 gives
    // 107 & ~7 = 104.
    size_t start = (offset + alignment - 1) & ~(alignment - 1);
    // Subtracting from size rather than adding to start keeps a huge request from wrapping around.
    if (data && start <= size && bytes <= size - start) {
        offset = start + bytes;
        if (offset > peak) peak = offset;
        return data + start;
    }
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    void* p = pool->allocate(bytes, alignment);
    auto* node = static_cast<Overflow*>(pool->allocate(sizeof(Overflow), alignof(Overflow)));
    *node = Overflow{overflow, bytes, alignment, p};
    overflow = node;
    return p;
}

void Arena::rewind(size_t to, Overflow* keep) {
    if (to < offset) offset = to;
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    // The list runs from newest to oldest, so the loop can stop at `keep`.
    while (overflow && overflow != keep) {
        Overflow* next = overflow->next;
        pool->deallocate(overflow->block, overflow->bytes, overflow->alignment);
        pool->deallocate(overflow, sizeof(Overflow), alignof(Overflow));
        overflow = next;
    }
}

Arena_Region arena_begin(Arena* arena) {
    arena->temp_count += 1;
    return {arena, arena->offset, arena->overflow};
}

void arena_end(Arena_Region region) {
    if (!region.arena) return;
    region.arena->rewind(region.offset, region.overflow);
    region.arena->temp_count -= 1;
}

} // namespace editor
