#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>

#include "core/app_memory/app_memory.h"

// The rope pool: each editor's allocator for rope nodes, 512-byte
// leaf text buffers and its view cursor. A block arena of 1 MiB blocks over the editor memory pool,
// with free lists for node slots and leaf buffers so that steady editing does not grow it.
namespace buffer {

// An allocator value: a procedure with the modes of app_memory's allocator interface, and its data.
using Allocator_Proc = app_memory::Alloc_Result (*)(void* data, app_memory::Allocator_Mode mode,
                                                    size_t size, size_t alignment, void* old_memory,
                                                    size_t old_size);
struct Allocator {
    Allocator_Proc proc = nullptr;
    void* data = nullptr;
};

constexpr size_t pool_block_size = 1048576;
constexpr size_t pool_out_of_band_threshold = 6554;
constexpr size_t pool_alignment = 16;
constexpr size_t leaf_capacity = 512;

// The growing block arena under the pool. Blocks carry a small header at their base (the links of
// the lists below); an out-of-band allocation is an upstream allocation of its own with the same
// header in front of it.
struct Arena_Block {
    Arena_Block* next;
    size_t size; // bytes of the whole upstream allocation, header included
};

struct Block_Arena {
    std::pmr::memory_resource* block_allocator = nullptr; // blocks come from here
    size_t block_size = pool_block_size;
    size_t out_of_band_threshold = pool_out_of_band_threshold;
    size_t alignment = pool_alignment;
    Arena_Block* used = nullptr;        // full blocks
    Arena_Block* spare = nullptr;       // recycled blocks, still owned
    Arena_Block* out_of_band = nullptr; // requests above the threshold
    Arena_Block* current = nullptr;
    size_t pos = 0;  // bump position in the current block (from its base)
    size_t left = 0; // bytes left in the current block
    // Leaf text buffers (512 bytes, alignment 1) bump in a block of their own, so that the nodes
    // of a tree lie close together instead of one between every two leaf buffers: a descent then
    // touches a few dense blocks. Full blocks of both lanes go to `used`.
    Arena_Block* text_current = nullptr;
    size_t text_pos = 0;
    size_t text_left = 0;
    int64_t used_count = 0;
    int64_t spare_count = 0;
    int64_t owned = 0; // blocks owned: spare + current (of both lanes) + used
    // Blocks taken ahead as one upstream allocation (a run): `run_left` more start at `run_next`,
    // each written (its header) only when the arena takes it, so that reserving touches no page.
    // A block of a run goes back with its run, once the arena owns no block.
    char* run_next = nullptr;
    int64_t run_left = 0;
    Arena_Block* runs = nullptr;
    void* last = nullptr; // the latest bump allocation, which can grow in place
    size_t last_size = 0;
};

struct Rope_Pool;

// The pool as a memory resource (Alloc_Non_Zeroed and Free through _rope_pool_proc), for
// containers and strings that belong with the rope; throws std::bad_alloc when the pool cannot
// give.
class Rope_Pool_Resource final : public std::pmr::memory_resource {
  public:
    explicit Rope_Pool_Resource(Rope_Pool* pool) : pool_(pool) {}

  private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
    Rope_Pool* pool_;
};

struct Rope_Pool {
    Block_Arena arena;
    void* node_free = nullptr; // singly linked through the first 8 bytes of each free node slot
    void* leaf_free = nullptr; // the same for free 512-byte leaf buffers
    int64_t bytes_allocated = 0;
    // Base of every block the arena owns, sorted ascending; the array comes from the arena's
    // block allocator and grows by doubling (at least 8 entries).
    uintptr_t* blocks = nullptr;
    int64_t blocks_len = 0;
    int64_t blocks_cap = 0;
    int64_t blocks_synced = 0;
    // The base of the block that last answered an ownership test: blocks leave the pool only at a
    // free-all, which clears it, so until then an address inside it is owned without a search.
    uintptr_t owns_hint = 0;
    // Node slots and 512-byte leaf buffers handed out and not freed since the last free-all: what
    // the ropes of the pool (and anything else of those sizes) still hold.
    int64_t live_nodes = 0;
    int64_t live_leaves = 0;
    Rope_Pool_Resource resource{this};

    Rope_Pool() = default;
    Rope_Pool(const Rope_Pool&) = delete;
    Rope_Pool& operator=(const Rope_Pool&) = delete;
};

// Sets a pool up with its blocks drawn from `upstream` (the editor memory pool by default).
void rope_pool_init(Rope_Pool* pool,
                    std::pmr::memory_resource* upstream = app_memory::pool_resource());
Allocator rope_pool_allocator(Rope_Pool* pool);

// The allocator procedure (data = the Rope_Pool). Query_Features writes the supported modes as a
// bit set (bit i = mode i) into the uint32_t that old_memory points at, when it is not null.
app_memory::Alloc_Result _rope_pool_proc(void* data, app_memory::Allocator_Mode mode, size_t size,
                                         size_t alignment, void* old_memory, size_t old_size);

// Everything drawn from the pool is gone; the pool owns no block afterwards.
void rope_pool_free_all(Rope_Pool* pool);
// Every block back to the memory pool, the block list freed (editor destruction).
void rope_pool_destroy(Rope_Pool* pool);

// Takes the blocks that `leaves` more leaf buffers and `nodes` more node slots will bump into from
// upstream at once, as one run that the arena draws on once its spare blocks are gone (what the
// current and spare blocks hold counts). Answers how many blocks the run holds (0 when none is
// needed); -1, with nothing taken, when upstream cannot give it.
int64_t rope_pool_reserve(Rope_Pool* pool, int64_t leaves, int64_t nodes);

// Makes the first blocks of a pool's run resident on helper threads while the UI thread fills
// them: the first touch of a fresh page costs a fault and a clear of the page, which other cores
// can pay ahead of the writer. Nothing is written to the blocks, so the fill may overtake the
// helpers. Joined before the run can go back (the destructor joins too).
class Pool_Prefault {
  public:
    Pool_Prefault();
    ~Pool_Prefault();
    Pool_Prefault(const Pool_Prefault&) = delete;
    Pool_Prefault& operator=(const Pool_Prefault&) = delete;
    // Up to `threads` helpers over the first `count` blocks of the run; nothing starts without a
    // helper or a block, or where pages cannot be made resident.
    void start(Rope_Pool* pool, int64_t count, int threads);
    void join();

  private:
    struct Work;
    std::unique_ptr<Work> work_;
};

// Returns one node slot to the pool (a sized free of one node).
void _free_node(Allocator alloc, void* node);
void _pool_blocks_sync(Rope_Pool* pool);
bool _pool_owns(Rope_Pool* pool, const void* address);
int _block_addr_cmp(uintptr_t a, uintptr_t b);

// Blocks the arena owns now: spare + current (of both lanes) + used (not the out-of-band
// allocations).
int64_t _pool_block_count(const Rope_Pool* pool);

// Allocation through an allocator value; nullptr when it cannot give.
inline void* alloc_bytes(Allocator a, size_t size, size_t alignment, bool zeroed) {
    return a
        .proc(a.data,
              zeroed ? app_memory::Allocator_Mode::Alloc
                     : app_memory::Allocator_Mode::Alloc_Non_Zeroed,
              size, alignment, nullptr, 0)
        .ptr;
}
inline void free_bytes(Allocator a, void* p, size_t size) {
    if (p) a.proc(a.data, app_memory::Allocator_Mode::Free, 0, 0, p, size);
}

} // namespace buffer
