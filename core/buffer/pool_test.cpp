/*
 * Drives the allocator beneath the rope from outside, through alloc_bytes, free_bytes and rope
 * edits, and from inside, by reading and overwriting the pool's fields. Node-sized and leaf-sized
 * requests each have a free list, other small ones are cut from arena blocks, and large ones go
 * upstream out of band. A test takes an Allocator from its pool and, where the upstream counts,
 * compares the pool's figures with what upstream still has out. Ownership is answered from a
 * sorted block list, which several tests bring up to date with _pool_blocks_sync first. A free-all
 * ends the life of ropes and cursors together, without releasing them one by one.
 */
#include "core/buffer/pool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/buffer/test_support.h"

using namespace buffer;
using app_memory::Allocator_Error;
using app_memory::Allocator_Mode;
using buffer_test::Counting_Resource;
using buffer_test::Log_Capture;
using buffer_test::rope_from;
using buffer_test::Test_Pool;
using buffer_test::text_of;

TEST(RopePool, SteadyEditingDoesNotGrowThePool) {
    Counting_Resource up;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    // The fixed seed gives the same sequence of edits on each run, so the block and byte counts
    // compared below are repeatable.
    std::mt19937 rng(5);
    std::string base;
    // 200000 bytes is above the 64 KiB at which _build packs full leaves, so the rope starts as
    // 391 leaves with no spare room in all but the last. Early inserts therefore have to split,
    // which is why the pool is measured only after a first round of edits.
    for (int i = 0; i < 200000; ++i) base += i % 61 == 60 ? '\n' : char('a' + i % 26);
    Rope_Node* root = rope_from(a, base);
    auto edit = [&](int n) {
        for (int i = 0; i < n; ++i) {
            int64_t len = rope_len(root);
            // The offset falls in [0, len), so a delete has a byte to take. The length must not
            // reach zero, or the modulo divides by zero; the band kept below prevents that.
            int64_t at = int64_t(rng() % uint64_t(len));
            if (rng() % 2)
                root = rope_insert(root, at, "x", a);
            else
                root = rope_delete(root, at, 1, a);
            // Keep the length steady: every insert is paired with a delete and back.
            if (rope_len(root) > int64_t(base.size()) + 64) root = rope_delete(root, 0, 32, a);
            // A random walk drifts, so the length is pulled back by 32 at either edge: 199935 is
            // below 200000 - 64 and becomes 199967.
            if (rope_len(root) < int64_t(base.size()) - 64)
                root = rope_insert(root, 0, std::string(32, 'y'), a);
        }
    };
    edit(20000); // the tree settles
    int64_t blocks = _pool_block_count(&tp.pool);
    int64_t bytes = tp.pool.bytes_allocated;
    int64_t upstream = up.bytes;
    edit(20000);
    EXPECT_EQ(_pool_block_count(&tp.pool), blocks);
    EXPECT_EQ(up.bytes, upstream);
    // Node slots and leaf buffers come back through the free lists; the arena barely moves.
    EXPECT_LE(tp.pool.bytes_allocated - bytes, 64 * 1024) << tp.pool.bytes_allocated - bytes;
    // Walks the whole tree for the first broken rule among reference counts, length and newline
    // sums, heights and AVL balance, so reused slots holding stale fields would show here.
    EXPECT_EQ(_rope_check(root), "");
}

TEST(RopePool, ACorruptedNodeFreeListIsLoggedDroppedAndAllocationGoesOn) {
    Log_Capture log;
    Test_Pool tp;
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "some text");
    int dummy = 0;
    tp.pool.node_free = &dummy; // outside every block of the pool
    // The same size and alignment that node_alloc asks for, so the request goes to the node free
    // list and meets the bad head.
    void* p = alloc_bytes(a, sizeof(Rope_Node), alignof(Rope_Node), true);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(_pool_owns(&tp.pool, p));
    EXPECT_EQ(tp.pool.node_free, nullptr);
    EXPECT_EQ(
        log.count("buffer/pool: Node freelist corrupted; resetting and falling through to arena"),
        1);
    // Once per occurrence. A held snapshot makes the edit copy, so it allocates nodes.
    Rope_Node* snap = rope_retain(root);
    tp.pool.node_free = &dummy;
    // Without the snapshot the bytes would go into the 9-byte leaf in place, no node would be
    // requested and the bad head would stay unnoticed.
    root = rope_insert(root, 4, " more", a);
    // The count is cumulative: one from the direct request and one from the insert. The insert
    // asks for several nodes, but the first request already drops the head.
    EXPECT_EQ(log.count("Node freelist corrupted"), 2);
    EXPECT_EQ(text_of(root), "some more text");
    EXPECT_EQ(text_of(snap), "some text");
}

TEST(RopePool, ACorruptedLeafFreeListIsLoggedDroppedAndAllocationGoesOn) {
    Log_Capture log;
    Test_Pool tp;
    Allocator a = tp.alloc();
    rope_from(a, "x");
    // Smaller than a leaf and uninitialised: handed out as a leaf buffer it would be overrun, and
    // read as a list entry it would give a garbage link.
    char outside[64];
    tp.pool.leaf_free = outside;
    void* p = alloc_bytes(a, leaf_capacity, 1, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(_pool_owns(&tp.pool, p));
    EXPECT_EQ(tp.pool.leaf_free, nullptr);
    EXPECT_EQ(
        log.count("buffer/pool: leaf freelist corrupted; resetting and falling through to arena"),
        1);
}

TEST(RopePool, FreeAllReturnsEveryBlock) {
    Counting_Resource up;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    // 5 MiB is 10240 full leaves of 512 bytes. At 2047 leaves to a block, five blocks hold 10235,
    // so the text alone needs a sixth.
    Rope_Node* root = rope_from(a, std::string(5 << 20, 'b'));
    (void)root;
    void* big = alloc_bytes(a, 100000, 16, false); // out of band
    ASSERT_NE(big, nullptr);
    // Upstream's tally and the pool's own count are both checked, so a block the pool lost track
    // of would still show as outstanding upstream.
    EXPECT_GT(up.big_blocks, 5);
    EXPECT_GT(_pool_block_count(&tp.pool), 5);
    // From here root and big dangle. The rope must not be read or released, only replaced by a new
    // one.
    rope_pool_free_all(&tp.pool);
    EXPECT_EQ(up.big_blocks, 0);
    EXPECT_EQ(_pool_block_count(&tp.pool), 0);
    EXPECT_EQ(tp.pool.bytes_allocated, 0);
    // Both heads must be cleared, since the slots they could name lie in blocks that have just
    // gone back upstream.
    EXPECT_EQ(tp.pool.node_free, nullptr);
    EXPECT_EQ(tp.pool.leaf_free, nullptr);
    EXPECT_EQ(tp.pool.blocks_len, 0);
    EXPECT_EQ(tp.pool.blocks_synced, 0);
    // Only the block list's array is left, and destroy frees it.
    EXPECT_LE(up.allocations, 1);
    // The pool works again after a free-all.
    root = rope_from(a, "again");
    EXPECT_EQ(text_of(root), "again");
    rope_pool_destroy(&tp.pool);
    EXPECT_EQ(up.bytes, 0);
    EXPECT_EQ(up.allocations, 0);
}

TEST(RopePool, FreeAllThroughTheAllocatorProcedure) {
    Counting_Resource up;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    rope_from(a, std::string(3 << 20, 'c'));
    // The arguments after the mode are new size, alignment, old pointer and old size; a free-all
    // needs none of them.
    a.proc(a.data, Allocator_Mode::Free_All, 0, 0, nullptr, 0);
    EXPECT_EQ(up.big_blocks, 0);
}

TEST(RopePool, OwnershipAndTheBlockList) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    void* small = alloc_bytes(a, 100, 8, false);
    void* big = alloc_bytes(a, 7000, 8, false); // above the 6554-byte threshold
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    // Brings the sorted list up to the blocks taken so far; ownership and blocks_len are read from
    // it below.
    _pool_blocks_sync(&tp.pool);
    EXPECT_TRUE(_pool_owns(&tp.pool, small));
    EXPECT_FALSE(_pool_owns(&tp.pool, big)); // out of band: never on a free list
    int local = 0;
    EXPECT_FALSE(_pool_owns(&tp.pool, &local));
    // One block, the one that small was cut from; the out-of-band allocation has no entry.
    EXPECT_EQ(tp.pool.blocks_len, 1);
    EXPECT_EQ(tp.pool.blocks_synced, 1);
    // Frees the pool cannot take are refused and ignored.
    EXPECT_EQ(a.proc(a.data, Allocator_Mode::Free, 0, 0, big, 7000).err,
              Allocator_Error::Mode_Not_Implemented);
    // The pool owns this address, but 100 bytes is neither node nor leaf size, so there is no list
    // to put it on.
    EXPECT_EQ(a.proc(a.data, Allocator_Mode::Free, 0, 0, small, 100).err,
              Allocator_Error::Mode_Not_Implemented);
    // The reverse case: the size is right but the address is on the stack. Accepting it would
    // create the corrupted list tested above.
    EXPECT_EQ(a.proc(a.data, Allocator_Mode::Free, 0, 0, &local, sizeof(Rope_Node)).err,
              Allocator_Error::Mode_Not_Implemented);
    EXPECT_EQ(tp.pool.node_free, nullptr);
    EXPECT_EQ(a.proc(a.data, Allocator_Mode::Free, 0, 0, nullptr, 512).err, Allocator_Error::None);
    // Many blocks stay sorted.
    for (int i = 0; i < 40; ++i) alloc_bytes(a, 6000, 16, false);
    // 6000 bytes stays under the out-of-band threshold, so these come from the arena. The 240
    // requests add up to 1440000 bytes, more than one block holds, which gives the order check
    // neighbours to compare.
    for (int i = 0; i < 200; ++i) alloc_bytes(a, 6000, 16, false);
    _pool_blocks_sync(&tp.pool);
    EXPECT_EQ(tp.pool.blocks_len, _pool_block_count(&tp.pool));
    // Strictly -1 between neighbours rules out duplicate entries as well as wrong order.
    for (int64_t i = 1; i < tp.pool.blocks_len; ++i)
        EXPECT_EQ(_block_addr_cmp(tp.pool.blocks[i - 1], tp.pool.blocks[i]), -1);
}

TEST(RopePool, BlockAddressComparison) {
    EXPECT_EQ(_block_addr_cmp(1, 2), -1);
    EXPECT_EQ(_block_addr_cmp(2, 2), 0);
    EXPECT_EQ(_block_addr_cmp(3, 2), 1);
}

TEST(RopePool, FreedNodesAndLeavesAreReusedFirst) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    void* n1 = alloc_bytes(a, sizeof(Rope_Node), alignof(Rope_Node), false);
    void* l1 = alloc_bytes(a, leaf_capacity, 1, false);
    // The size has to match the one allocated, because it decides which free list takes the
    // memory.
    free_bytes(a, n1, sizeof(Rope_Node));
    free_bytes(a, l1, leaf_capacity);
    EXPECT_EQ(tp.pool.node_free, n1);
    EXPECT_EQ(tp.pool.leaf_free, l1);
    int64_t bytes = tp.pool.bytes_allocated;
    // A slot from the free list has been used before, so the zeroing asked for here must cover
    // reused memory and not just fresh arena bytes.
    auto* n2 =
        static_cast<unsigned char*>(alloc_bytes(a, sizeof(Rope_Node), alignof(Rope_Node), true));
    EXPECT_EQ(static_cast<void*>(n2), n1);
    for (size_t i = 0; i < sizeof(Rope_Node); ++i) ASSERT_EQ(n2[i], 0); // Alloc zeroes
    EXPECT_EQ(alloc_bytes(a, leaf_capacity, 1, false), l1);
    // Reuse bypasses the arena, so its byte count stands still.
    EXPECT_EQ(tp.pool.bytes_allocated, bytes);
}

TEST(RopePool, ResizeQueryAndOtherModes) {
    Test_Pool tp;
    Allocator a = tp.alloc();
    auto* p = static_cast<char*>(alloc_bytes(a, 64, 16, false));
    std::memset(p, 'z', 64);
    // Grows from 64 to 200 bytes. The result may lie elsewhere, so only the returned pointer is
    // used afterwards.
    auto r = a.proc(a.data, Allocator_Mode::Resize, 200, 16, p, 64);
    ASSERT_NE(r.ptr, nullptr);
    auto* q = static_cast<char*>(r.ptr);
    EXPECT_EQ(q[0], 'z');
    EXPECT_EQ(q[63], 'z');
    for (int i = 64; i < 200; ++i) ASSERT_EQ(q[i], 0); // Resize zeroes the new tail
    uint32_t features = 0;
    // The answer is written through the old-pointer argument, one bit per mode at the position of
    // its enum value.
    a.proc(a.data, Allocator_Mode::Query_Features, 0, 0, &features, 0);
    EXPECT_TRUE(features & (1u << int(Allocator_Mode::Alloc)));
    EXPECT_TRUE(features & (1u << int(Allocator_Mode::Free_All)));
    EXPECT_TRUE(features & (1u << int(Allocator_Mode::Resize_Non_Zeroed)));
    EXPECT_FALSE(features & (1u << int(Allocator_Mode::Query_Info)));
    EXPECT_EQ(a.proc(a.data, Allocator_Mode::Query_Info, 0, 0, nullptr, 0).err,
              Allocator_Error::Mode_Not_Implemented);
}

TEST(RopePool, AnUpstreamThatFailsGivesOutOfMemory) {
    Counting_Resource up;
    up.fail = true;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    auto r = a.proc(a.data, Allocator_Mode::Alloc, 64, 8, nullptr, 0);
    EXPECT_EQ(r.ptr, nullptr);
    EXPECT_EQ(r.err, Allocator_Error::Out_Of_Memory);
    // A failed block request leaves the arena empty, so a later request has no room to be cut from
    // a block that was never obtained.
    EXPECT_EQ(tp.pool.arena.pos, 0u);
    EXPECT_EQ(tp.pool.arena.left, 0u);
}

TEST(RopePool, UsesTheEditorMemoryPoolByDefault) {
    Rope_Pool pool;
    rope_pool_init(&pool);
    EXPECT_EQ(pool.arena.block_allocator, app_memory::pool_resource());
    // The allocator carries the pool's address as its data, so the pool must stay in place for as
    // long as the allocator or its ropes are used.
    Allocator a = rope_pool_allocator(&pool);
    Rope_Node* root = rope_from(a, "hello");
    EXPECT_EQ(text_of(root), "hello");
    rope_pool_destroy(&pool);
}

TEST(RopePool, TheCursorComesFromThePoolAndGoesWithFreeAll) {
    Counting_Resource up;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    Fold_List folds;
    // The cursor keeps the address of folds, as the pointer comparison below shows, so folds must
    // outlive it.
    Cursor* c = cursor_create(a, &folds);
    ASSERT_NE(c, nullptr);
    _pool_blocks_sync(&tp.pool);
    EXPECT_TRUE(_pool_owns(&tp.pool, c));
    EXPECT_EQ(c->height, 24);
    EXPECT_EQ(c->folds, &folds);
    EXPECT_EQ(c->line, 0);
    EXPECT_EQ(c->wrap_width, 0);
    EXPECT_EQ(c->vrows, nullptr);
    rope_pool_free_all(&tp.pool);
    EXPECT_EQ(up.big_blocks, 0);
}

TEST(RopePool, AsAMemoryResource) {
    Test_Pool tp;
    // Too long for the string's internal buffer, so its characters live in the pool. Declared
    // after tp, the string is destroyed first, while its memory still exists.
    std::pmr::string s("a string long enough to need the heap of its allocator", &tp.pool.resource);
    s += s;
    EXPECT_EQ(s.size(), 108u);
    _pool_blocks_sync(&tp.pool);
    EXPECT_TRUE(_pool_owns(&tp.pool, s.data()));
}

namespace {

constexpr int64_t large_text = int64_t(12) << 20; // above the size that reserves a run

std::string lines_of(int64_t bytes) {
    std::string s;
    s.reserve(size_t(bytes));
    for (int64_t i = 0; int64_t(s.size()) < bytes; ++i) s += "line " + std::to_string(i) + "\n";
    s.resize(size_t(bytes));
    return s;
}

} // namespace

// A large text's blocks are one upstream allocation taken before the first byte: the build takes
// no other block, uses the run up exactly (nothing stays resident for nothing), every node and
// leaf of it comes back through the free lists, and a free-all gives the run back.
TEST(RopePool, ALargeBuildDrawsOnOneRunTakenAhead) {
    Counting_Resource up;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    std::string s = lines_of(large_text);
    Rope_Node* root = nullptr;
    {
        Rope_Builder b(a);
        // Asks for 24576 leaves and twice as many nodes. Below 8 MiB, or with another allocator,
        // reserve takes nothing.
        b.reserve(large_text);
        EXPECT_EQ(up.big_blocks, 1);
        // The builder prefaults all but the last two blocks of what it reserved, so there must be
        // more than two for the helpers to have work.
        EXPECT_GT(tp.pool.arena.run_left, 2);
        // 100000 is 195 leaves and 160 bytes, so pieces end in mid-leaf and the next append must
        // continue the open leaf.
        for (size_t at = 0; at < s.size(); at += 100000)
            b.append(std::string_view(s).substr(at, 100000));
        root = b.finish();
    }
    EXPECT_EQ(up.big_blocks, 1) << "no block beside the run";
    EXPECT_EQ(tp.pool.arena.run_left, 0) << "the run holds what the text needs and no more";
    EXPECT_EQ(text_of(root), s);
    EXPECT_EQ(_rope_check(root), "");
    rope_release(root, a);
    EXPECT_EQ(tp.pool.live_leaves, 0) << "every leaf buffer of the run is owned by the pool";
    EXPECT_EQ(tp.pool.live_nodes, 0);
    rope_pool_free_all(&tp.pool);
    EXPECT_EQ(up.big_blocks, 0);
    EXPECT_EQ(_pool_block_count(&tp.pool), 0);
    root = rope_from(a, "again");
    EXPECT_EQ(text_of(root), "again");
}

TEST(RopePool, AReserveCountsWhatTheCurrentBlocksHoldAndFailsWhole) {
    Counting_Resource up;
    Test_Pool tp(&up);
    Allocator a = tp.alloc();
    Rope_Node* root = rope_from(a, "a few bytes"); // a block in each lane
    const int64_t allocations = up.allocations;
    EXPECT_EQ(rope_pool_reserve(&tp.pool, 100, 200), 0) << "both fit in the current blocks";
    EXPECT_EQ(up.allocations, allocations);
    // With 2047 buffers to a block and one in use, 6141 less the 2046 still free is 4095. Two
    // blocks hold 4094, so a third is needed.
    EXPECT_EQ(rope_pool_reserve(&tp.pool, 2047 * 3, 0), 3);
    EXPECT_EQ(tp.pool.arena.run_left, 3);
    up.fail = true;
    EXPECT_EQ(rope_pool_reserve(&tp.pool, 2047 * 10, 0), -1);
    EXPECT_EQ(tp.pool.arena.run_left, 3) << "a refused reserve keeps the run it had";
    Rope_Builder b(a);
    // The run of three blocks cannot hold 48 MiB, so upstream is asked and refuses; the builder
    // turns the -1 into an exception. It holds no nodes yet, so its destructor has none to free
    // after the free-all.
    EXPECT_THROW(b.reserve(large_text * 4), std::bad_alloc);
    up.fail = false;
    rope_release(root, a);
    // An unused run goes back with the rest.
    rope_pool_free_all(&tp.pool);
    EXPECT_EQ(up.big_blocks, 0);
    EXPECT_EQ(tp.pool.arena.run_left, 0);
}

namespace {

size_t resident_bytes(const char* p, size_t bytes) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    // mincore requires a page-aligned start, so the range is widened downwards. With 4096-byte
    // pages, 0x2000 bytes at 0x1010 touch three pages, and each counts whole.
    uintptr_t lo = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    uintptr_t hi = reinterpret_cast<uintptr_t>(p) + bytes;
    std::vector<unsigned char> v((hi - lo + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(lo), hi - lo, v.data()) != 0) return size_t(-1);
    size_t n = 0;
    // The lowest bit of each entry tells whether the page is resident; the other bits carry no
    // defined meaning.
    for (unsigned char c : v) n += c & 1;
    return n * page;
}

} // namespace

// The helpers make resident the blocks they are given and no others.
TEST(RopePool, APrefaultMakesTheFirstBlocksOfTheRunResident) {
    Test_Pool tp; // blocks straight from the system allocator: fresh pages
    int64_t blocks = rope_pool_reserve(&tp.pool, 2047 * 12, 0);
    ASSERT_EQ(blocks, 12);
    const char* run = tp.pool.arena.run_next;
    const size_t block = tp.pool.arena.block_size;
    // These six blocks must start out untouched, or the final check would prove nothing. A failed
    // query returns the largest size_t, which is also nonzero and skips the test.
    if (resident_bytes(run + 6 * block, 6 * block) != 0) GTEST_SKIP() << "no fresh pages here";
    {
        Pool_Prefault prefault;
        prefault.start(&tp.pool, 6, 3);
        // The helpers work in the background, so residency may be measured only after they have
        // been joined.
        prefault.join();
    }
    size_t first = resident_bytes(run, 6 * block);
    if (first == 0) GTEST_SKIP() << "pages cannot be made resident here";
    EXPECT_GE(first, 6 * block - 4096);
    // The last is at most the huge page that the first blocks end in.
    EXPECT_LE(resident_bytes(run + 6 * block + (2 << 20), 6 * block - (2 << 20)), 0u);
}
