/*
 * Serves rope nodes, leaf buffers and other byte requests by bumping through large blocks, and
 * recycles freed node and leaf slots through two free lists. A request enters at _rope_pool_proc,
 * tries the matching free list, then falls to arena_alloc, which draws blocks from the spares, a
 * reserved run or the upstream resource, in that order. Frees are accepted only for addresses
 * inside owned blocks, so the sorted block list must be synced before an ownership test. Blocks go
 * back upstream only at a free-all or destroy, and helper threads of Pool_Prefault must be joined
 * before that.
 */
#include "core/buffer/pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <new>
#include <thread>
#include <vector>

#include "core/buffer/rope.h"
#include "core/elog/elog.h"
#include "platform/vm.h"

namespace buffer {

using app_memory::Alloc_Result;
using app_memory::Allocator_Error;
using app_memory::Allocator_Mode;

namespace {

// Rounds up to a multiple of a, which must be a power of two: v = 24, a = 16 gives 39 with the low
// four bits cleared, 32.
size_t align_up(size_t v, size_t a) {
    return (v + a - 1) & ~(a - 1);
}

// Every upstream allocation (block or out-of-band) starts with this header; the usable bytes begin
// at header_room(alignment).
struct Upstream_Header {
    // Must stay the first member: upstream_give and run_take cast between a block pointer and its
    // header.
    Arena_Block link;
    size_t alignment;
};
size_t header_room(size_t alignment) {
    return align_up(sizeof(Upstream_Header), alignment);
}

// Turns an upstream exception into nullptr, so callers handle one kind of failure. The size and
// alignment are kept in the header because deallocate needs the same values back.
Arena_Block* upstream_take(Block_Arena& a, size_t size, size_t alignment) {
    if (!a.block_allocator) return nullptr;
    void* p = nullptr;
    try {
        p = a.block_allocator->allocate(size, alignment);
    } catch (...) {
        p = nullptr;
    }
    if (!p) return nullptr;
    auto* h = static_cast<Upstream_Header*>(p);
    h->link.next = nullptr;
    h->link.size = size;
    h->alignment = alignment;
    return &h->link;
}

// A block carved from a run has alignment 0 in its header: it goes back with its run.
void upstream_give(Block_Arena& a, Arena_Block* b) {
    auto* h = reinterpret_cast<Upstream_Header*>(b);
    if (h->alignment != 0) a.block_allocator->deallocate(h, h->link.size, h->alignment);
}

// The caller must have checked run_left and must count the block in owned itself. Writing the
// header here is the first touch of the block's memory.
Arena_Block* run_take(Block_Arena& a) {
    auto* h = reinterpret_cast<Upstream_Header*>(a.run_next);
    h->link.next = nullptr;
    h->link.size = a.block_size;
    h->alignment = 0;
    a.run_next += a.block_size;
    --a.run_left;
    return &h->link;
}

// Only valid once no block carved from a run is in use, since this gives back the memory under all
// of them. The link is read before the run holding it is returned.
void release_runs(Block_Arena& a) {
    while (Arena_Block* r = a.runs) {
        a.runs = r->next;
        upstream_give(a, r);
    }
    a.run_next = nullptr;
    a.run_left = 0;
}

// References into the arena, so that arena_alloc can run the same bump code on either lane and its
// writes land in the arena's own fields.
struct Lane {
    Arena_Block*& current;
    size_t& pos;
    size_t& left;
};

Lane lane_of(Block_Arena& a, bool text) {
    return text ? Lane{a.text_current, a.text_pos, a.text_left} : Lane{a.current, a.pos, a.left};
}

// Returns nullptr only when upstream cannot give. A size of 0 becomes 1, so even empty requests
// get an address of their own, and alignments below the arena's are raised: a leaf asking for 1
// still starts on a 16-byte boundary.
void* arena_alloc(Block_Arena& a, size_t size, size_t alignment, bool text_lane = false) {
    if (alignment < a.alignment) alignment = a.alignment;
    if (size == 0) size = 1;
    if (size > a.out_of_band_threshold) {
        // The room grows with the alignment, so the bytes after it stay aligned. With the default
        // alignment, a request for 8000 bytes takes 8032 on a 64-bit build, where the 24-byte
        // header rounds up to 32.
        size_t room = header_room(alignment);
        Arena_Block* b = upstream_take(a, room + size, alignment);
        if (!b) return nullptr;
        b->next = a.out_of_band;
        a.out_of_band = b;
        return reinterpret_cast<char*>(b) + room;
    }
    Lane l = lane_of(a, text_lane);
    if (l.current) {
        uintptr_t base = reinterpret_cast<uintptr_t>(l.current);
        // The address is aligned, not the offset, because a block's base is only sure to meet the
        // arena's own alignment.
        size_t start = align_up(base + l.pos, alignment) - base;
        if (start + size <= a.block_size) {
            l.pos = start + size;
            l.left = a.block_size - l.pos;
            char* p = reinterpret_cast<char*>(base + start);
            if (!text_lane) {
                a.last = p;
                a.last_size = size;
            }
            return p;
        }
        // The full block is retired and the lane emptied before a new one is sought. If that then
        // fails, the block sits in used alone and is not also current, which would link it twice.
        l.current->next = a.used;
        a.used = l.current;
        ++a.used_count;
        l.current = nullptr;
        l.pos = l.left = 0;
    }
    // Spares come first and are already counted in owned; blocks from a run or from upstream are
    // new to the count, which also tells the pool that its block list is stale.
    Arena_Block* b = a.spare;
    if (b) {
        a.spare = b->next;
        --a.spare_count;
    } else if (a.run_left > 0) {
        b = run_take(a);
        ++a.owned;
    } else {
        b = upstream_take(a, a.block_size, a.alignment);
        if (!b) {
            l.pos = l.left = 0;
            return nullptr;
        }
        ++a.owned;
    }
    b->next = nullptr;
    l.current = b;
    uintptr_t base = reinterpret_cast<uintptr_t>(b);
    size_t start = align_up(base + header_room(a.alignment), alignment) - base;
    l.pos = start + size;
    l.left = a.block_size - l.pos;
    char* p = reinterpret_cast<char*>(base + start);
    if (!text_lane) {
        a.last = p;
        a.last_size = size;
    }
    return p;
}

// Grows or shrinks the latest node-lane allocation in place, leaves other shrinking requests where
// they are, and otherwise copies to a new place. The old bytes are not put on a free list. On
// nullptr the old allocation is still intact.
void* arena_resize(Block_Arena& a, void* old, size_t old_size, size_t size, size_t alignment) {
    if (!old) return arena_alloc(a, size, alignment);
    // Text-lane allocations never become last, so a match lies in current. At offset 32, growing
    // from 100 to 300 bytes only moves pos from 132 to 332.
    if (old == a.last && a.current && size <= a.out_of_band_threshold) {
        size_t start = size_t(static_cast<char*>(old) - reinterpret_cast<char*>(a.current));
        if (start + size <= a.block_size) {
            a.pos = start + size;
            a.left = a.block_size - a.pos;
            a.last_size = size;
            return old;
        }
    }
    if (size <= old_size) return old;
    void* p = arena_alloc(a, size, alignment);
    if (!p) return nullptr;
    std::memcpy(p, old, old_size);
    return p;
}

// Keeps the blocks as spares but returns out-of-band allocations at once. Clearing last matters: a
// stale value could match a later pointer and resize in place over other data.
void arena_free_all(Block_Arena& a) {
    for (Arena_Block** cur : {&a.current, &a.text_current}) {
        if (!*cur) continue;
        (*cur)->next = a.spare;
        a.spare = *cur;
        ++a.spare_count;
        *cur = nullptr;
    }
    while (Arena_Block* b = a.used) {
        a.used = b->next;
        b->next = a.spare;
        a.spare = b;
        ++a.spare_count;
    }
    a.used_count = 0;
    while (Arena_Block* b = a.out_of_band) {
        a.out_of_band = b->next;
        upstream_give(a, b);
    }
    a.pos = a.left = 0;
    a.text_pos = a.text_left = 0;
    a.last = nullptr;
    a.last_size = 0;
}

// Called after arena_free_all, when each owned block is a spare. For a block carved from a run
// only the count drops here, as its memory leaves with the run.
void arena_release_spares(Block_Arena& a) {
    while (Arena_Block* b = a.spare) {
        a.spare = b->next;
        upstream_give(a, b);
        --a.owned;
    }
    a.spare_count = 0;
    // While a block is still owned it may lie inside a run, so the runs have to wait for zero.
    if (a.owned == 0) release_runs(a);
}

// A free-list head: popped when it lies inside the pool's blocks, else the list is dropped.
void* pop_free(Rope_Pool* pool, void*& head, const char* corrupted_message) {
    if (!head) return nullptr;
    // The check comes before the link is read, because a write into a freed slot can leave any
    // value as the next head. Dropped slots stay unused until the next free-all.
    if (!_pool_owns(pool, head)) {
        elog::write(elog::Level::Error, "buffer/pool", corrupted_message);
        head = nullptr;
        return nullptr;
    }
    void* p = head;
    std::memcpy(&head, p, sizeof(void*));
    return p;
}

// Stores the old head in the slot itself, so a slot needs at least a pointer's worth of bytes and
// its first bytes are overwritten by the free.
void push_free(void*& head, void* p) {
    std::memcpy(p, &head, sizeof(void*));
    head = p;
}

constexpr uint32_t features =
    (1u << int(Allocator_Mode::Alloc)) | (1u << int(Allocator_Mode::Free)) |
    (1u << int(Allocator_Mode::Free_All)) | (1u << int(Allocator_Mode::Resize)) |
    (1u << int(Allocator_Mode::Query_Features)) | (1u << int(Allocator_Mode::Alloc_Non_Zeroed)) |
    (1u << int(Allocator_Mode::Resize_Non_Zeroed));

} // namespace

void* Rope_Pool_Resource::do_allocate(size_t bytes, size_t alignment) {
    Alloc_Result r =
        _rope_pool_proc(pool_, Allocator_Mode::Alloc_Non_Zeroed, bytes, alignment, nullptr, 0);
    if (!r.ptr) throw std::bad_alloc();
    return r.ptr;
}

// The result is ignored: for sizes other than a node or a leaf the procedure declines, and the
// bytes stay in the arena until a free-all.
void Rope_Pool_Resource::do_deallocate(void* p, size_t bytes, size_t) {
    _rope_pool_proc(pool_, Allocator_Mode::Free, 0, 0, p, bytes);
}

// Overwrites the fields without releasing anything, so the pool must be new or destroyed; blocks
// it still held would be lost.
void rope_pool_init(Rope_Pool* pool, std::pmr::memory_resource* upstream) {
    pool->arena = Block_Arena{};
    pool->arena.block_allocator = upstream;
    pool->node_free = nullptr;
    pool->leaf_free = nullptr;
    pool->bytes_allocated = 0;
    pool->blocks = nullptr;
    pool->blocks_len = pool->blocks_cap = 0;
    pool->blocks_synced = 0;
    pool->owns_hint = 0;
    pool->live_nodes = pool->live_leaves = 0;
}

Allocator rope_pool_allocator(Rope_Pool* pool) {
    return {_rope_pool_proc, pool};
}

int _block_addr_cmp(uintptr_t a, uintptr_t b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

int64_t _pool_block_count(const Rope_Pool* pool) {
    return pool->arena.owned;
}

// Rebuilds the list from the arena's four block lists. Comparing counts is enough, since blocks
// only move between those lists until a free-all, which resets blocks_synced to 0.
void _pool_blocks_sync(Rope_Pool* pool) {
    int64_t count = pool->arena.owned;
    if (count == pool->blocks_synced) return;
    if (pool->blocks_cap < count) {
        int64_t cap = std::max<int64_t>({8, count, pool->blocks_cap * 2});
        uintptr_t* grown = nullptr;
        try {
            grown = static_cast<uintptr_t*>(
                pool->arena.block_allocator->allocate(size_t(cap) * sizeof(uintptr_t)));
        } catch (...) {
            grown = nullptr;
        }
        // Without room the list stays as it was: ownership tests then refuse the newest blocks,
        // which only keeps their slots off the free lists until the next free-all.
        if (!grown) return;
        // Nothing is copied over from the old array, as the whole list is written again below.
        if (pool->blocks)
            pool->arena.block_allocator->deallocate(pool->blocks,
                                                    size_t(pool->blocks_cap) * sizeof(uintptr_t));
        pool->blocks = grown;
        pool->blocks_cap = cap;
    }
    uintptr_t* v = pool->blocks;
    int64_t n = 0;
    const Block_Arena& a = pool->arena;
    if (a.current) v[n++] = reinterpret_cast<uintptr_t>(a.current);
    if (a.text_current) v[n++] = reinterpret_cast<uintptr_t>(a.text_current);
    for (Arena_Block* b = a.used; b; b = b->next) v[n++] = reinterpret_cast<uintptr_t>(b);
    for (Arena_Block* b = a.spare; b; b = b->next) v[n++] = reinterpret_cast<uintptr_t>(b);
    if (n > 1)
        std::sort(v, v + n, [](uintptr_t x, uintptr_t y) { return _block_addr_cmp(x, y) < 0; });
    pool->blocks_len = n;
    pool->blocks_synced = count;
}

// Finds the last block base at or below the address and tests the distance. With 1 MiB blocks at 1
// MiB and 3 MiB, an address at 2.5 MiB picks the first base but lies past its end at 2 MiB, so it
// is refused. Out-of-band allocations are not in the list.
bool _pool_owns(Rope_Pool* pool, const void* address) {
    uintptr_t p = reinterpret_cast<uintptr_t>(address);
    if (pool->owns_hint && p >= pool->owns_hint && p - pool->owns_hint < pool->arena.block_size)
        return true;
    const uintptr_t* begin = pool->blocks;
    const uintptr_t* end = begin + pool->blocks_len;
    const uintptr_t* it = std::upper_bound(begin, end, p);
    if (it == begin) return false;
    uintptr_t base = *(it - 1);
    if (p >= base + pool->arena.block_size) return false;
    pool->owns_hint = base;
    return true;
}

Alloc_Result _rope_pool_proc(void* data, Allocator_Mode mode, size_t size, size_t alignment,
                             void* old_memory, size_t old_size) {
    auto* pool = static_cast<Rope_Pool*>(data);
    switch (mode) {
    case Allocator_Mode::Alloc:
    case Allocator_Mode::Alloc_Non_Zeroed: {
        // Must precede pop_free, whose ownership test would otherwise take a slot in a new block
        // for corruption and drop the list.
        if (pool->arena.owned != pool->blocks_synced) _pool_blocks_sync(pool);
        bool zero = mode == Allocator_Mode::Alloc;
        void* p = nullptr;
        // Size and alignment must both match to use a free list; the leaf match also picks the
        // text lane.
        bool is_node = size == sizeof(Rope_Node) && alignment == alignof(Rope_Node);
        bool is_leaf = size == leaf_capacity && alignment == 1;
        if (is_node)
            p = pop_free(pool, pool->node_free,
                         "Node freelist corrupted; resetting and falling through to arena");
        else if (is_leaf)
            p = pop_free(pool, pool->leaf_free,
                         "leaf freelist corrupted; resetting and falling through to arena");
        // Counted ahead of the arena call and taken back if it fails.
        pool->live_nodes += is_node;
        pool->live_leaves += is_leaf;
        if (p) {
            // A recycled slot still holds its free-list link and old contents.
            if (zero) std::memset(p, 0, size);
            return {p, Allocator_Error::None};
        }
        p = arena_alloc(pool->arena, size, alignment, is_leaf);
        if (!p) {
            pool->live_nodes -= is_node;
            pool->live_leaves -= is_leaf;
            if (!pool->arena.current) pool->arena.pos = pool->arena.left = 0;
            return {nullptr, Allocator_Error::Out_Of_Memory};
        }
        if (zero) std::memset(p, 0, size);
        // Counts bump allocations only: reused slots do not add to it and frees do not lower it.
        pool->bytes_allocated += int64_t(size);
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Free: {
        if (pool->arena.owned != pool->blocks_synced) _pool_blocks_sync(pool);
        if (!old_memory) return {};
        // A free knows only the size, so that chooses the list. Anything else, or an address
        // outside the blocks, is answered with Mode_Not_Implemented and left alone.
        if (old_size == leaf_capacity && _pool_owns(pool, old_memory)) {
            push_free(pool->leaf_free, old_memory);
            --pool->live_leaves;
            return {};
        }
        if (old_size == sizeof(Rope_Node) && (reinterpret_cast<uintptr_t>(old_memory) & 7) == 0 &&
            _pool_owns(pool, old_memory)) {
            push_free(pool->node_free, old_memory);
            --pool->live_nodes;
            return {};
        }
        return {nullptr, Allocator_Error::Mode_Not_Implemented};
    }
    case Allocator_Mode::Free_All: rope_pool_free_all(pool); return {};
    case Allocator_Mode::Resize:
    case Allocator_Mode::Resize_Non_Zeroed: {
        void* p = arena_resize(pool->arena, old_memory, old_size, size, alignment);
        if (!p) {
            if (!pool->arena.current) pool->arena.pos = pool->arena.left = 0;
            return {nullptr, Allocator_Error::Out_Of_Memory};
        }
        if (size > old_size) {
            if (mode == Allocator_Mode::Resize)
                std::memset(static_cast<char*>(p) + old_size, 0, size - old_size);
            pool->bytes_allocated += int64_t(size - old_size);
        }
        return {p, Allocator_Error::None};
    }
    case Allocator_Mode::Query_Features:
        if (old_memory) std::memcpy(old_memory, &features, sizeof features);
        return {old_memory, Allocator_Error::None};
    case Allocator_Mode::Query_Info: return {nullptr, Allocator_Error::Mode_Not_Implemented};
    }
    return {};
}

// The blocks array keeps its capacity for reuse; only its length is reset. The free lists and the
// hint must be cleared too, as they point into blocks just given back.
void rope_pool_free_all(Rope_Pool* pool) {
    arena_free_all(pool->arena);
    if (pool->arena.block_allocator) arena_release_spares(pool->arena);
    pool->blocks_len = 0;
    pool->blocks_synced = 0;
    pool->owns_hint = 0;
    pool->node_free = nullptr;
    pool->leaf_free = nullptr;
    pool->bytes_allocated = 0;
    pool->live_nodes = pool->live_leaves = 0;
}

void rope_pool_destroy(Rope_Pool* pool) {
    // Resetting the arena below clears block_allocator, so a second destroy stops here.
    if (!pool->arena.block_allocator) return;
    arena_free_all(pool->arena);
    arena_release_spares(pool->arena);
    if (pool->blocks)
        pool->arena.block_allocator->deallocate(pool->blocks,
                                                size_t(pool->blocks_cap) * sizeof(uintptr_t));
    pool->arena = Block_Arena{};
    pool->blocks = nullptr;
    pool->blocks_len = pool->blocks_cap = 0;
    pool->blocks_synced = 0;
    pool->owns_hint = 0;
    pool->node_free = nullptr;
    pool->leaf_free = nullptr;
    pool->bytes_allocated = 0;
    pool->live_nodes = pool->live_leaves = 0;
}

int64_t rope_pool_reserve(Rope_Pool* pool, int64_t leaves, int64_t nodes) {
    Block_Arena& a = pool->arena;
    size_t room = header_room(a.alignment);
    int64_t spare = a.spare_count + a.run_left;
    auto blocks_for = [&](int64_t count, size_t size, size_t left) -> int64_t {
        size_t slot = align_up(size, a.alignment);
        // On a 64-bit build a block holds (1048576 - 32) / 512 = 2047 leaves. For 5000 leaves with
        // nothing left in the current block, (5000 + 2046) / 2047 gives 3 blocks.
        int64_t per_block = int64_t((a.block_size - room) / slot);
        count -= int64_t(left / slot);
        if (count <= 0) return 0;
        int64_t blocks = (count + per_block - 1) / per_block;
        // Leaves are served first, and what they use is subtracted so that the nodes do not count
        // the same blocks again.
        int64_t from_spare = std::min(spare, blocks);
        spare -= from_spare;
        return blocks - from_spare;
    };
    int64_t want = blocks_for(leaves, leaf_capacity, a.text_current ? a.text_left : 0) +
                   blocks_for(nodes, sizeof(Rope_Node), a.current ? a.left : 0);
    if (want == 0) return 0;
    // The run's own header, then its blocks at whole block sizes from there.
    Arena_Block* r = upstream_take(a, room + size_t(want) * a.block_size, a.alignment);
    if (!r) return -1;
    // Blocks left of an older run stay unused until both runs go back together.
    r->next = a.runs;
    a.runs = r;
    a.run_next = reinterpret_cast<char*>(r) + room;
    a.run_left = want;
    return want;
}

struct Pool_Prefault::Work {
    char* begin = nullptr;
    char* end = nullptr;
    std::atomic<size_t> next{0}; // the next 2 MiB piece to make resident
    std::vector<std::thread> helpers;
    std::unique_ptr<std::latch> gate;

    static constexpr size_t piece = size_t(2) << 20;

    // Each helper claims the next piece until none is left. The pieces lie on 2 MiB boundaries and
    // are clipped to the range: from 3 to 6 MiB they are 3 to 4 and 4 to 6.
    void run() {
        char* first = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(begin) & ~(piece - 1));
        for (;;) {
            // Relaxed order suffices, since the counter only has to give each helper a different
            // index.
            char* p = first + next.fetch_add(1, std::memory_order_relaxed) * piece;
            if (p >= end) return;
            char* from = std::max(p, begin);
            char* to = std::min(p + piece, end);
            if (!platform::vm::populate(from, size_t(to - from))) return;
        }
    }
};

// Takes its range from run_next and run_left at the time of the call, so it belongs after
// rope_pool_reserve and before the fill has used up the run.
void Pool_Prefault::start(Rope_Pool* pool, int64_t count, int threads) {
    join();
    const Block_Arena& a = pool->arena;
    count = std::min(count, a.run_left);
    // The empty populate call asks whether the platform can do this at all, before any thread is
    // made.
    if (count <= 0 || threads <= 0 || !platform::vm::populate(nullptr, 0)) return;
    work_ = std::make_unique<Work>();
    work_->begin = a.run_next;
    work_->end = a.run_next + size_t(count) * a.block_size;
    // The helpers start together: a thread's stack is mapped under the lock that making pages
    // resident holds, so a helper already at work would hold up the start of the next.
    work_->gate = std::make_unique<std::latch>(1);
    for (int i = 0; i < threads; ++i) {
        try {
            // The raw pointer stays valid because join waits for the helpers before it frees the
            // Work.
            work_->helpers.emplace_back([w = work_.get()] {
                w->gate->wait();
                w->run();
            });
        } catch (...) {
            break; // the fill touches what no helper reaches
        }
    }
    // Reached even when creating a thread failed; without it the helpers already started would
    // wait forever and join would hang.
    work_->gate->count_down();
}

Pool_Prefault::Pool_Prefault() = default;

Pool_Prefault::~Pool_Prefault() {
    join();
}

// Does nothing when no work was started, so repeated calls and the destructor are fine. It waits
// for the helpers to finish their range and does not cancel them.
void Pool_Prefault::join() {
    if (!work_) return;
    for (std::thread& t : work_->helpers) t.join();
    work_.reset();
}

void _free_node(Allocator alloc, void* node) {
    free_bytes(alloc, node, sizeof(Rope_Node));
}

} // namespace buffer
