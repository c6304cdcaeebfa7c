#pragma once
#include <cstddef>
#include <cstdint>
#include <memory_resource>

// The process-wide editor memory pool: one region sized from `memorylimit`, managed by TLSF,
// with a heap fallback for ordinary allocations and a cache of 8 MiB editor arenas.
namespace app_memory {

enum class Allocator_Mode {
    Alloc, // zeroed
    Free,
    Free_All,
    Resize, // zeroed tail
    Query_Features,
    Query_Info,
    Alloc_Non_Zeroed,
    Resize_Non_Zeroed,
};

enum class Allocator_Error {
    None,
    Out_Of_Memory,
    Invalid_Pointer,
    Invalid_Argument,
    Mode_Not_Implemented,
};

// Query_Features writes the set of supported modes (one mode_bit each) as a uint64_t into the
// old-memory argument when it is not nil.
constexpr uint64_t mode_bit(Allocator_Mode m) {
    return uint64_t(1) << static_cast<unsigned>(m);
}

struct Alloc_Result {
    void* ptr = nullptr;
    Allocator_Error err = Allocator_Error::None;
};

constexpr int64_t min_limit_mib = 64;
constexpr int64_t max_limit_mib = 3072;
constexpr size_t editor_arena_size = 8u * 1024 * 1024;
constexpr uint64_t header_tag = 0x454449544F524D45ULL;

// Sets the pool up once; true when it is ready (now or before). Refuses limits outside 64..3072.
bool initialize(int64_t limit_mib);

// Alignment 0 means 16. Size 0 allocates nothing (nil, no error); a resize of nil allocates and a
// resize to 0 frees. A block from the pool is freed into it, any other pointer goes to the heap.
Alloc_Result allocator_proc(void* allocator_data, Allocator_Mode mode, size_t size,
                            size_t alignment, void* old_memory, size_t old_size);

// Blocks for records that cross threads. Never fall back to the heap: nullptr when the pool is
// full. c_free and c_realloc refuse (an Error log line, memory untouched) a pointer inside the
// pool that carries no live header; pointers from outside the pool go to the C library.
void* c_malloc(size_t size);
void c_free(void* ptr);
// Size 0 frees and returns nullptr; nullptr (block untouched) when the block cannot be resized.
void* c_realloc(void* ptr, size_t size);
// Whether the pointer is a block of the pool that c_malloc gave and nothing has freed yet (pool
// memory is invisible to the leak checker, so this is how a free is seen).
bool c_block_live(const void* ptr);

// The editor arena cache: an 8 MiB block, or nullptr when the pool cannot give one. Up to 8
// arenas given back are kept for the next take; any further one goes back into the pool.
void* arena_take();
void arena_give_back(void* arena);

// The pool as a memory resource (allocator_proc underneath); the default for pool-placed
// containers.
std::pmr::memory_resource* pool_resource();

} // namespace app_memory
