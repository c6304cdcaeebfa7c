/*
 * Serves the editor's memory from one reserved region of fixed size, managed by a TLSF allocator
 * under a lock. Three kinds of callers share it: a mode-driven allocator procedure, malloc-style
 * functions whose blocks carry a tagged header, and a small cache of editor arenas. When the
 * region is full the cached arenas are given up first; after that the allocator procedure falls
 * back to the process heap, while the C functions and arenas return null. Frees are routed by
 * address, so blocks from before initialization or from the fallback still find their way home.
 */
#include "core/app_memory/app_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/app_memory/app_memory_internal.h"
#include "core/elog/elog.h"
#include "platform/vm.h"

namespace app_memory {

namespace {

constexpr int64_t mib = 1048576;
// Sixteen bytes, so that a 16-aligned block still gives a 16-aligned pointer after its header.
constexpr size_t header_bytes = 16; // Pool_Header: tag, size
// Adding the header to this size gives exactly the largest signed 64-bit value, so the sum cannot
// wrap.
constexpr size_t max_c_size = 0x7FFFFFFFFFFFFFEFull;
// Used when a C allocation or an arena request comes before any explicit initialization; the first
// limit that succeeds then stays in force.
constexpr int64_t default_limit_mib = 1024;
// Freed blocks from this size up give their whole pages back to the system.
constexpr size_t discard_min_bytes = size_t(128) << 10;

// Constant-initialized, so code in other static constructors can already allocate from it.
constinit Pool g_pool;

bool valid_alignment(size_t a) {
    // Powers of two have a single bit set: 16 & 15 is 0, while 24 & 23 is 16 and is refused. Zero
    // needs its own test.
    return a != 0 && (a & (a - 1)) == 0;
}

bool is_allocating(Allocator_Mode mode) {
    // The modes for which a full pool is worth a second try on the heap; the others hand their
    // error straight back.
    return mode == Allocator_Mode::Alloc || mode == Allocator_Mode::Alloc_Non_Zeroed ||
           mode == Allocator_Mode::Resize || mode == Allocator_Mode::Resize_Non_Zeroed;
}

uint64_t heap_features() {
    return mode_bit(Allocator_Mode::Alloc) | mode_bit(Allocator_Mode::Alloc_Non_Zeroed) |
           mode_bit(Allocator_Mode::Free) | mode_bit(Allocator_Mode::Resize) |
           mode_bit(Allocator_Mode::Resize_Non_Zeroed) | mode_bit(Allocator_Mode::Query_Features);
}

void log_pool_full(int64_t limit_bytes) {
    // Callers note under the lock that a warning is due and call this after letting go of it. The
    // warned flag limits it to once until the pool is released.
    char msg[256];
    std::snprintf(msg, sizeof msg,
                  "editor memory pool full (limit %d MiB); editing continues on the OS heap, file "
                  "loads will decline — raise `memorylimit` in ~/.editor and restart",
                  static_cast<int>(limit_bytes / mib));
    elog::write(elog::Level::Warn, "app_memory", msg);
}

// The region's bounds never change once the ready flag is set, so they may be read without the
// lock after an acquiring load of it.
bool in_region_unlocked(const Pool& pool, const void* ptr) {
    auto p = static_cast<const unsigned char*>(ptr);
    return p >= pool.region_base && p < pool.region_base + pool.region_size;
}

bool ready(const Pool& pool) {
    // Pairs with the releasing store at the end of _initialize(): whoever sees true here also sees
    // the region's bounds.
    return pool.ready.load(std::memory_order_acquire);
}

void release_arenas_locked(Pool& pool) {
    // Cached arenas are idle memory, so giving them up may make room for a request that just
    // failed. The caller holds the lock and then tries again.
    for (int i = 0; i < pool.arena_count; ++i) tlsf_free(pool.tlsf, pool.arena_cache[i].ptr);
    pool.arena_count = 0;
}

// Sits directly before each pointer handed out by the C functions. The size is what the caller
// asked for, without these 16 bytes. Blocks from the allocator procedure and arenas have no such
// header.
struct Pool_Header {
    uint64_t tag;
    uint64_t size;
};

bool is_live_locked(const Pool& pool, const void* ptr) {
    auto p = static_cast<const unsigned char*>(ptr);
    // The lower bound is one header past the base, so reading the 16 bytes before p stays inside
    // the region.
    if (p < pool.region_base + header_bytes || p >= pool.region_base + pool.region_size)
        return false;
    // Every block handed out is 16-aligned; anything else cannot carry a header of ours.
    if (reinterpret_cast<uintptr_t>(p) & (header_bytes - 1)) return false;
    uint64_t tag;
    // The tag is read under the lock because freeing and resizing clear and rewrite it there.
    std::memcpy(&tag, p - header_bytes, sizeof tag);
    return tag == header_tag;
}

void write_header(void* block, uint64_t size) {
    Pool_Header h{header_tag, size};
    std::memcpy(block, &h, sizeof h);
}

uint64_t stored_size(const void* ptr) {
    Pool_Header h;
    std::memcpy(&h, static_cast<const unsigned char*>(ptr) - header_bytes, sizeof h);
    return h.size;
}

// Moves a pool block that cannot grow in the region onto the heap, in the heap's own layout.
Alloc_Result move_to_heap_locked(Pool& pool, Allocator_Mode mode, size_t size, size_t alignment,
                                 void* old_memory, size_t old_size) {
    // A failed heap request returns before anything is touched, so the caller's old block stays
    // valid.
    void* p = _heap_alloc_aligned(size, alignment, false);
    if (!p) return {nullptr, Allocator_Error::Out_Of_Memory};
    // Copies the smallest of the old size, the new size and the block's real size, so a too-large
    // old_size cannot read past the block. Growing from 100 to 300 bytes in a 112-byte block
    // copies 100 and, in the zeroing mode, clears the other 200.
    size_t keep = old_size < size ? old_size : size;
    size_t have = tlsf_block_size(old_memory);
    if (keep > have) keep = have;
    std::memcpy(p, old_memory, keep);
    if (mode == Allocator_Mode::Resize && size > keep)
        std::memset(static_cast<unsigned char*>(p) + keep, 0, size - keep);
    tlsf_free(pool.tlsf, old_memory);
    return {p, Allocator_Error::None};
}

} // namespace

// ---- process heap ----------------------------------------------------------------------------

void* _heap_alloc_aligned(size_t size, size_t alignment, bool zeroed) {
    if (alignment == 0) alignment = 16;
    if (!valid_alignment(alignment)) return nullptr;
    // Room for the 8-byte slot that keeps the raw pointer, plus the most that rounding can add.
    // With alignment 16 that is 23 bytes: 8 for the slot and up to 15 for rounding.
    size_t slack = (alignment < 8 ? 8 : alignment) + 7;
    // Without this check a huge size would wrap and yield a block far smaller than asked for.
    if (size > SIZE_MAX - slack) return nullptr;
    void* raw = zeroed ? std::calloc(1, size + slack) : std::malloc(size + slack);
    if (!raw) return nullptr;
    // Leaves at least 8 bytes before the aligned address and stores the raw pointer there. With
    // alignment 16 and raw at 0x1000, start goes from 0x1008 to 0x1010 and the pointer is kept at
    // 0x1008.
    uintptr_t start = reinterpret_cast<uintptr_t>(raw) + 8;
    start = (start + (alignment - 1)) & ~(uintptr_t(alignment) - 1);
    std::memcpy(reinterpret_cast<void*>(start - 8), &raw, sizeof raw);
    return reinterpret_cast<void*>(start);
}

void _heap_free_aligned(void* ptr) {
    if (!ptr) return;
    void* raw;
    // Reads back the slot written by _heap_alloc_aligned(), so ptr must come from there. Such
    // blocks cannot go to std::free() directly, and plain malloc blocks cannot come here.
    std::memcpy(&raw, static_cast<unsigned char*>(ptr) - 8, sizeof raw);
    std::free(raw);
}

Alloc_Result heap_allocator_proc(void*, Allocator_Mode mode, size_t size, size_t alignment,
                                 void* old_memory, size_t old_size) {
    if (alignment == 0) alignment = 16;
    switch (mode) {
    case Allocator_Mode::Alloc:
    case Allocator_Mode::Alloc_Non_Zeroed: {
        if (!valid_alignment(alignment)) return {nullptr, Allocator_Error::Invalid_Argument};
        // A zero-byte request is an empty result rather than an error.
        if (size == 0) return {};
        void* p = _heap_alloc_aligned(size, alignment, mode == Allocator_Mode::Alloc);
        if (!p) return {nullptr, Allocator_Error::Out_Of_Memory};
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Free: _heap_free_aligned(old_memory); return {};
    case Allocator_Mode::Resize:
    case Allocator_Mode::Resize_Non_Zeroed: {
        if (!valid_alignment(alignment)) return {nullptr, Allocator_Error::Invalid_Argument};
        // Resizing nothing is an allocation, and whether new memory is zeroed carries over from
        // the resize mode.
        if (!old_memory) {
            Allocator_Mode m = mode == Allocator_Mode::Resize ? Allocator_Mode::Alloc
                                                              : Allocator_Mode::Alloc_Non_Zeroed;
            return heap_allocator_proc(nullptr, m, size, alignment, nullptr, 0);
        }
        if (size == 0) {
            _heap_free_aligned(old_memory);
            return {};
        }
        // A resize with an old block always moves, even when shrinking. The old block is freed
        // only after the copy, so on failure it is still intact.
        void* p = _heap_alloc_aligned(size, alignment, false);
        if (!p) return {nullptr, Allocator_Error::Out_Of_Memory};
        size_t keep = old_size < size ? old_size : size;
        std::memcpy(p, old_memory, keep);
        // Only the grown part is cleared: going from 10 to 16 bytes zeroes the 6 bytes from offset
        // 10.
        if (mode == Allocator_Mode::Resize && size > keep)
            std::memset(static_cast<unsigned char*>(p) + keep, 0, size - keep);
        _heap_free_aligned(old_memory);
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Query_Features:
        // In this mode old_memory is not a block but the place where the 64-bit feature set is
        // written.
        if (old_memory) {
            uint64_t set = heap_features();
            std::memcpy(old_memory, &set, sizeof set);
        }
        return {};
    case Allocator_Mode::Free_All:
    case Allocator_Mode::Query_Info: return {nullptr, Allocator_Error::Mode_Not_Implemented};
    }
    return {nullptr, Allocator_Error::Mode_Not_Implemented};
}

// ---- the pool ----------------------------------------------------------------------------------

Pool& _global_pool() {
    return g_pool;
}

bool _initialize(Pool& pool, int64_t limit_mib) {
    // Once the pool is up, a call succeeds without looking at its limit, so a different value
    // changes nothing.
    if (ready(pool)) return true;
    std::lock_guard<Pool_Lock> guard(pool.lock);
    // Checked again under the lock: another thread may have finished the setup while this one
    // waited.
    if (pool.initialised) return true;
    if (limit_mib < min_limit_mib || limit_mib > max_limit_mib) return false;
    size_t bytes = static_cast<size_t>(limit_mib) * static_cast<size_t>(mib);
    // Reserved, not committed: the pool costs what is touched, and large blocks freed into it
    // give their pages back.
    void* region = platform::vm::reserve(bytes);
    if (!region) return false;
    // On failure the region goes back and the pool stays uninitialized, so a later call may try
    // again.
    if (!tlsf_init(pool.tlsf, region, bytes)) {
        platform::vm::release(region, bytes);
        return false;
    }
    // No huge-page hint: a fault on a hinted range may stall in the kernel while it compacts
    // memory or clears a whole 2 MiB page the system first has to bring back, which made a
    // 100 MB load or rebuild take three times as long in some runs. Small pages cost the same
    // every time, and the helper threads that make a large run resident share their faults.
    pool.tlsf.discard = platform::vm::discard;
    pool.tlsf.discard_min = discard_min_bytes;
    pool.region_base = static_cast<unsigned char*>(region);
    pool.region_size = bytes;
    pool.limit = limit_mib * mib;
    pool.initialised = true;
    // Stored last, so a thread that skips the lock cannot see the flag before the bounds and
    // allocator state are in place.
    pool.ready.store(true, std::memory_order_release);
    return true;
}

void _release(Pool& pool) {
    std::lock_guard<Pool_Lock> guard(pool.lock);
    if (!pool.initialised) return;
    // Every pointer into the region becomes invalid here, cached arenas included. Blocks that went
    // to the process heap are unaffected.
    platform::vm::release(pool.region_base, pool.region_size);
    pool.ready.store(false, std::memory_order_release);
    pool.initialised = false;
    pool.region_base = nullptr;
    pool.region_size = 0;
    // This also drops the discard callback and its threshold, which _initialize() sets again.
    pool.tlsf = Tlsf{};
    pool.limit = 0;
    pool.warned = false;
    pool.arena_count = 0;
}

bool _in_region(Pool& pool, const void* ptr) {
    std::lock_guard<Pool_Lock> guard(pool.lock);
    return pool.initialised && in_region_unlocked(pool, ptr);
}

Alloc_Result _allocator_proc(Pool& pool, Allocator_Mode mode, size_t size, size_t alignment,
                             void* old_memory, size_t old_size) {
    // Allocations made before the pool is ready live on the heap; their addresses outside the
    // region later send them back there.
    if (!ready(pool))
        return heap_allocator_proc(nullptr, mode, size, alignment, old_memory, old_size);
    switch (mode) {
    case Allocator_Mode::Free_All: return {nullptr, Allocator_Error::Mode_Not_Implemented};
    case Allocator_Mode::Query_Features:
        return heap_allocator_proc(nullptr, mode, size, alignment, old_memory, old_size);
    default: break;
    }
    // Such blocks use the heap's own layout with a raw pointer in front, so the region's allocator
    // must not see them.
    if (old_memory && !in_region_unlocked(pool, old_memory))
        return heap_allocator_proc(nullptr, mode, size, alignment, old_memory, old_size);

    int64_t limit = 0;
    bool warn = false;
    Alloc_Result r;
    {
        std::lock_guard<Pool_Lock> guard(pool.lock);
        r = tlsf_allocator_proc(pool.tlsf, mode, size, alignment, old_memory, old_size);
        // The cached arenas are given up before the heap is tried, and the same request is
        // repeated once.
        if (r.err == Allocator_Error::Out_Of_Memory && pool.arena_count > 0) {
            release_arenas_locked(pool);
            r = tlsf_allocator_proc(pool.tlsf, mode, size, alignment, old_memory, old_size);
        }
        if (r.err != Allocator_Error::Out_Of_Memory) return r;
        if (!is_allocating(mode)) return r;
        bool resizing = mode == Allocator_Mode::Resize || mode == Allocator_Mode::Resize_Non_Zeroed;
        // A block inside the region has to be copied out and freed there; a fresh request can go
        // straight to the heap.
        if (resizing && old_memory)
            r = move_to_heap_locked(pool, mode, size, alignment, old_memory, old_size);
        else
            r = heap_allocator_proc(nullptr, mode, size, alignment, nullptr, 0);
        // When the heap fails as well, the error is returned without using up the one warning.
        if (r.err != Allocator_Error::None) return r;
        warn = !pool.warned;
        pool.warned = true;
        limit = pool.limit;
    }
    // Outside the lock's scope, so logging does not hold up other threads' allocations.
    if (warn) log_pool_full(limit);
    return r;
}

void* _c_malloc(Pool& pool, size_t size) {
    // Zero bytes give null, and so does a full pool further down: unlike the allocator procedure,
    // this path has no heap fallback.
    if (size == 0 || size > max_c_size) return nullptr;
    if (!_initialize(pool, default_limit_mib)) return nullptr;
    void* block;
    bool warn = false;
    int64_t limit = 0;
    {
        std::lock_guard<Pool_Lock> guard(pool.lock);
        // A request for 100 bytes takes 116 from the region; the header records 100 and the caller
        // gets the address 16 bytes in.
        block = tlsf_alloc(pool.tlsf, size + header_bytes, 16);
        if (!block && pool.arena_count > 0) {
            release_arenas_locked(pool);
            block = tlsf_alloc(pool.tlsf, size + header_bytes, 16);
        }
        if (!block) {
            warn = !pool.warned;
            pool.warned = true;
            limit = pool.limit;
        }
    }
    if (!block) {
        if (warn) log_pool_full(limit);
        return nullptr;
    }
    write_header(block, size);
    return static_cast<unsigned char*>(block) + header_bytes;
}

void _c_free(Pool& pool, void* ptr) {
    if (!ptr) return;
    // Memory from outside the region is taken to be plain malloc memory, not a block of
    // _heap_alloc_aligned(), whose pointers std::free() cannot accept.
    if (!ready(pool) || !in_region_unlocked(pool, ptr)) {
        std::free(ptr);
        return;
    }
    bool refused = true;
    {
        std::lock_guard<Pool_Lock> guard(pool.lock);
        if (is_live_locked(pool, ptr)) {
            void* block = static_cast<unsigned char*>(ptr) - header_bytes;
            Pool_Header saved;
            std::memcpy(&saved, block, sizeof saved);
            // Cleared first: once merged into a free neighbour the header is never rewritten.
            std::memset(block, 0, sizeof(uint64_t));
            // If the allocator refuses the block, the saved header goes back so that the block
            // still counts as live.
            if (tlsf_free(pool.tlsf, block))
                refused = false;
            else
                std::memcpy(block, &saved, sizeof saved);
        }
    }
    if (refused)
        elog::write(elog::Level::Error, "app_memory",
                    "refusing free() of a pointer with no live allocation header (double free?)");
}

void* _c_realloc(Pool& pool, void* ptr, size_t size) {
    // Keeps the C rules: a null pointer allocates, a size of zero frees and returns null, and a
    // failure returns null with the old block still valid.
    if (!ptr) return _c_malloc(pool, size);
    if (size == 0) {
        _c_free(pool, ptr);
        return nullptr;
    }
    if (size > max_c_size) return nullptr;
    // A block from the process heap stays there when resized and is not brought into the region.
    if (!ready(pool) || !in_region_unlocked(pool, ptr)) return std::realloc(ptr, size);
    bool refused = false;
    void* out = nullptr;
    {
        std::lock_guard<Pool_Lock> guard(pool.lock);
        if (!is_live_locked(pool, ptr)) {
            refused = true;
        } else {
            void* block = static_cast<unsigned char*>(ptr) - header_bytes;
            // Read before the resize, because restoring the header after a failure needs it.
            uint64_t old_size = stored_size(ptr);
            // A block that moves is freed inside the resize, so its tag goes first.
            std::memset(block, 0, sizeof(uint64_t));
            void* moved = tlsf_resize(pool.tlsf, block, size + header_bytes, 16);
            if (!moved && pool.arena_count > 0) {
                // A failed resize left the block in place, so it can be repeated once the cached
                // arenas are free.
                release_arenas_locked(pool);
                moved = tlsf_resize(pool.tlsf, block, size + header_bytes, 16);
            }
            if (moved) {
                // The contents moved along with a cleared tag, so the header is written anew with
                // the new size, even when the block stayed where it was.
                write_header(moved, size);
                out = static_cast<unsigned char*>(moved) + header_bytes;
            } else {
                // The block did not move; its tag and old size are put back, or a later free would
                // refuse it.
                write_header(block, old_size);
            }
        }
    }
    if (refused)
        elog::write(elog::Level::Error, "app_memory",
                    "refusing realloc() of a pointer with no live allocation header");
    return out;
}

void* _arena_take(Pool& pool) {
    std::lock_guard<Pool_Lock> guard(pool.lock);
    // No setup happens here; arena_take() initializes the global pool before it calls.
    if (!pool.initialised) return nullptr;
    for (int i = 0; i < pool.arena_count; ++i) {
        if (pool.arena_cache[i].size != editor_arena_size) continue;
        void* arena = pool.arena_cache[i].ptr;
        // The last entry fills the gap, since order does not matter: taking index 0 of 3 moves
        // entry 2 there and leaves 2. The arena's old contents are not cleared.
        pool.arena_cache[i] = pool.arena_cache[--pool.arena_count];
        return arena;
    }
    void* arena = tlsf_alloc(pool.tlsf, editor_arena_size, 16);
    if (!arena && pool.arena_count > 0) {
        release_arenas_locked(pool);
        arena = tlsf_alloc(pool.tlsf, editor_arena_size, 16);
    }
    return arena;
}

void _arena_give_back(Pool& pool, void* arena) {
    if (!arena) return;
    std::lock_guard<Pool_Lock> guard(pool.lock);
    // After a release the arena's memory is gone with the region, so there is nothing to keep.
    if (!pool.initialised) return;
    // A full cache returns the arena to the allocator instead.
    if (pool.arena_count == arena_cache_capacity) {
        tlsf_free(pool.tlsf, arena);
        return;
    }
    // The size is recorded, not checked, so the caller must pass an arena that came from this pool
    // with editor_arena_size bytes.
    pool.arena_cache[pool.arena_count++] = {arena, editor_arena_size};
}

void* Pool_Resource::do_allocate(size_t bytes, size_t alignment) {
    // Zero bytes become one, because the allocator answers a zero-byte request with no pointer,
    // which would throw below.
    Alloc_Result r = _allocator_proc(*pool, Allocator_Mode::Alloc_Non_Zeroed, bytes ? bytes : 1,
                                     alignment, nullptr, 0);
    if (!r.ptr)
        throw std::bad_alloc(); // the memory_resource contract; only a failed heap gets here
    return r.ptr;
}

void Pool_Resource::do_deallocate(void* p, size_t bytes, size_t alignment) {
    // Routed by address, so a block that had fallen back to the heap is freed there.
    _allocator_proc(*pool, Allocator_Mode::Free, 0, alignment, p, bytes);
}

bool Pool_Resource::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    // Equality is identity: two resources over the same pool count as different, so containers
    // would move their elements one by one instead of taking over the storage. pool_resource()
    // hands out a single object, so its users compare equal.
    return this == &other;
}

// ---- the process-global pool -------------------------------------------------------------------

bool initialize(int64_t limit_mib) {
    return _initialize(g_pool, limit_mib);
}

Alloc_Result allocator_proc(void*, Allocator_Mode mode, size_t size, size_t alignment,
                            void* old_memory, size_t old_size) {
    return _allocator_proc(g_pool, mode, size, alignment, old_memory, old_size);
}

void* c_malloc(size_t size) {
    return _c_malloc(g_pool, size);
}
void c_free(void* ptr) {
    _c_free(g_pool, ptr);
}
void* c_realloc(void* ptr, size_t size) {
    return _c_realloc(g_pool, ptr, size);
}

bool c_block_live(const void* ptr) {
    // The range test needs no lock and keeps pointers outside the region from having their header
    // read; the tag itself is then checked under the lock.
    if (!ptr || !ready(g_pool) || !in_region_unlocked(g_pool, ptr)) return false;
    std::lock_guard<Pool_Lock> guard(g_pool.lock);
    return is_live_locked(g_pool, ptr);
}

void* arena_take() {
    // The first arena may be requested before startup has set a limit, so the pool is brought up
    // with the default one if needed.
    if (!initialize(default_limit_mib)) return nullptr;
    return _arena_take(g_pool);
}
void arena_give_back(void* arena) {
    _arena_give_back(g_pool, arena);
}

std::pmr::memory_resource* pool_resource() {
    // Never destroyed, like the pool: containers in static storage may outlive any destructor.
    alignas(Pool_Resource) static unsigned char storage[sizeof(Pool_Resource)];
    // Placement into static storage registers no destructor, and the static pointer makes the
    // construction happen once even when threads race to it.
    static Pool_Resource* resource = new (storage) Pool_Resource(&g_pool);
    return resource;
}

} // namespace app_memory
